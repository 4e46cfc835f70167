#include "cli/cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include "core/ioerror.h"
#include "core/linkclock.h"
#include "core/localpath.h"
#include "core/portdoctor.h"
#include "core/porttext.h"
#include "core/program.h"
#include "core/signals.h"

namespace corbel::cli {

const char* const Usage =
    "usage: corbel-cli [options] COMMAND [FILE]\n"
    "\n"
    "Commands:\n"
    "  ports                  the COM names, their devices, and the serial devices present\n"
    "  status                 the six ADC words of a status reply and the supply voltage\n"
    "  download FILE          the radio's 100 channels into FILE (.dat or .csv)\n"
    "  upload FILE            FILE (.dat or .csv) into the radio; a list that names fewer\n"
    "                         than 100 channels changes only those (the radio is read first)\n"
    "  diff FILE              the channels where the radio differs from FILE (.dat or .csv)\n"
    "  flash                  writes the firmware through the radio's bootloader\n"
    "  verify                 compares the firmware with what the radio's flash holds\n"
    "                         (read only; the same wait as flash)\n"
    "  capture FILE           the radio's display as FILE (.png or .bmp)\n"
    "  scan FILE              the RX level scan, 760 levels, into FILE (.csv)\n"
    "  doctor                 checks the port: device, driver, permissions, groups,\n"
    "                         ModemManager, brltty, who holds it, whether the radio is\n"
    "                         heard; exit 0 when nothing stands in the way\n"
    "\n"
    "Options:\n"
    "  --port COMn=DEVICE     COMn is DEVICE, and this run uses COMn (repeatable)\n"
    "  --port COMn            use COMn (default: CommsPort of RADIO.INI)\n"
    "  --device DEVICE        use DEVICE, e.g. /dev/ttyUSB0\n"
    "  --trace FILE           write every byte in and out to FILE\n"
    "  --quiet                no progress and no messages but errors\n"
    "  --json                 machine-readable output (status, ports, scan, verify, upload,\n"
    "                         diff)\n"
    "  --replace              upload: channels the file does not name go up empty\n"
    "  --first N              upload, diff: airport rows fill channels from N (default 1)\n"
    "  --airports LIST        upload, diff: only these airports' rows, in this order\n"
    "                         (e.g. EDDF,EDDM)\n"
    "  --wait SECONDS         flash, verify: how long to wait for the radio to be switched\n"
    "                         on (default 60, 0 for ever); status: keep asking this long\n"
    "  --image FILE           flash, verify: a raw image, or an executable with a container\n"
    "                         (default: the image this program carries)\n"
    "  --yes                  flash: write an image of another application than the unit's\n"
    "  --verify               flash: read every written page back, repair a sector that\n"
    "                         differs (about 0.27 s more a written page at 9600 baud)\n"
    "\n"
    "Exit codes: 0 done, 1 the radio did not answer or refused, 2 bad arguments or\n"
    "a bad input file, 3 the port could not be opened, 130 interrupted.";

QString ParseOptions(const QStringList& arguments, Options& o) {
    for (int i = 1; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString value;
        bool hasValue = false;
        if (arg.startsWith("--") && arg.contains('=')) {
            value = arg.mid(arg.indexOf('=') + 1);
            arg = arg.left(arg.indexOf('='));
            hasValue = true;
        }
        auto need = [&](QString& out) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) return false;
                value = arguments[++i];
            }
            out = value;
            return true;
        };
        QString text;
        if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--yes") {
            o.yes = true;
        } else if (arg == "--verify") {
            o.verify = true;
        } else if (arg == "--replace") {
            o.replace = true;
        } else if (arg == "--first") {
            bool ok = false;
            if (!need(text) || (o.firstChannel = text.toInt(&ok), !ok) || o.firstChannel < 1 ||
                o.firstChannel > 100)
                return QStringLiteral("--first takes a channel from 1 to 100, not: %1").arg(text);
        } else if (arg == "--airports") {
            if (!need(text) || text.trimmed().isEmpty())
                return "--airports takes a list of airports, e.g. EDDF,EDDM";
            o.airports = text.split(',', Qt::SkipEmptyParts);
        } else if (arg == "--device") {
            if (!need(o.device) || o.device.isEmpty()) return "--device takes a device path";
        } else if (arg == "--trace") {
            if (!need(o.trace) || o.trace.isEmpty()) return "--trace takes a file name";
        } else if (arg == "--image") {
            if (!need(o.image) || o.image.isEmpty()) return "--image takes a file name";
        } else if (arg == "--wait") {
            bool ok = false;
            if (!need(text) || (o.waitSeconds = text.toInt(&ok), !ok) || o.waitSeconds < 0)
                return QStringLiteral("--wait takes a number of seconds, not: %1").arg(text);
        } else if (arg == "--port") {
            if (!need(text)) return "--port takes COMn=DEVICE or COMn";
            const int eq = text.indexOf('=');
            const QString name = (eq < 0 ? text : text.left(eq)).toUpper();
            bool ok = false;
            const int n = name.startsWith("COM") ? name.mid(3).toInt(&ok) : 0;
            if (!ok || n < 1 || n > 16 || eq == text.size() - 1)
                return QStringLiteral("--port takes COMn=DEVICE or COMn (n 1 to 16), not: %1")
                    .arg(text);
            if (eq > 0) o.portMap[name.toStdString()] = text.mid(eq + 1).toStdString();
            o.port = name;
        } else if (arg.startsWith("-") && arg != "-") {
            return QStringLiteral("unknown option: %1").arg(arguments[i]);
        } else if (o.command.isEmpty()) {
            o.command = arg;
        } else {
            o.arguments << arguments[i];
        }
    }
    if (o.command.isEmpty()) return "no command given (see --help)";
    if (!o.device.isEmpty() && !o.port.isEmpty()) return "give --port or --device, not both";
    return QString();
}

namespace {
bool outputLost = false;

// A closed pipe ends the run as SIGPIPE does, also when SIGPIPE was
// ignored by whoever started us; while the flash is written the line is
// dropped instead (and the program ends so once the last page is in).
void put(const QString& line, std::FILE* stream) {
    std::fputs(qPrintable(line + '\n'), stream);
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        const bool pipeClosed = errno == EPIPE;
        std::clearerr(stream);
        if (!pipeClosed) return;
        if (!SignalsHeld()) EndBySignal(SIGPIPE);
        outputLost = true;
    }
}
} // namespace

void Out(const QString& line) {
    put(line, stdout);
}

void Err(const QString& line) {
    put(line, stderr);
}

bool OutputLost() {
    return outputLost;
}

int CountingTransport::Read(std::uint8_t* buffer, int count) {
    const int n = inner_.Read(buffer, count);
    if (n > 0) bytes += static_cast<std::uint64_t>(n);
    return n;
}

int CountingTransport::Write(const std::uint8_t* buffer, int count) {
    const int n = inner_.Write(buffer, count);
    if (n > 0) bytes += static_cast<std::uint64_t>(n);
    return n;
}

// --- Ctrl-C ---------------------------------------------------------------------

Interrupts::Interrupts() {
    CatchSignals({SIGINT, SIGTERM});
    SetSignalHandler([this](int signal) {
        lastSignal = signal;
        ++count;
        if (onInterrupt) onInterrupt();
    });
}

Interrupts::~Interrupts() {
    SetSignalHandler({});
    ReleaseSignals({SIGINT, SIGTERM});
}

// --- progress ---------------------------------------------------------------------

Progress::Progress(bool enabled, const CountingTransport& counter)
    : enabled_(enabled), terminal_(::isatty(STDERR_FILENO) == 1), counter_(counter) {}

void Progress::start(const char* unit, int total) {
    unit_ = unit;
    total_ = total;
    bytes0_ = counter_.bytes;
    clock_.start();
    lastLine_ = -1;
}

QString Progress::text(int step, int done) const {
    const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
    QString t = QStringLiteral("%1 %2 of %3").arg(QString::fromLatin1(unit_)).arg(step).arg(total_);
    if (seconds >= 0.5) {
        const auto rate =
            static_cast<qint64>(static_cast<double>(counter_.bytes - bytes0_) / seconds);
        t += QStringLiteral(", %1 bytes/s").arg(rate);
        if (done > 0) {
            const auto left = static_cast<qint64>(seconds / done * (total_ - done) + 0.5);
            t += QStringLiteral(", %1:%2 left")
                     .arg(left / 60)
                     .arg(left % 60, 2, 10, QLatin1Char('0'));
        }
    }
    return t;
}

void Progress::show(int step, int done) {
    if (!enabled_) return;
    lastStep_ = step;
    lastDone_ = done;
    if (terminal_) {
        constexpr int Width = 30;
        const int filled = total_ > 0 ? Width * done / total_ : 0;
        const QString bar = QString(filled, '#') + QString(Width - filled, '.');
        std::fprintf(stderr, "\r[%s] %s\033[K", qPrintable(bar), qPrintable(text(step, done)));
        std::fflush(stderr);
        open_ = true;
        return;
    }
    const qint64 now = clock_.elapsed();
    if (lastLine_ >= 0 && now - lastLine_ < 1000 && done < total_) return;
    lastLine_ = now;
    Err(text(step, done));
}

void Progress::finish() {
    if (!enabled_) return;
    if (open_) {
        std::fputs("\n", stderr);
        open_ = false;
    } else if (lastLine_ >= 0 && lastDone_ < total_ && lastStep_ > 0) {
        Err(text(lastStep_, lastDone_)); // where it stopped
    }
}

// --- session ----------------------------------------------------------------------

Session::Session(Program& p, const Options& o)
    : program(p), options(o), counter(p.comm), progress(!o.quiet, counter) {}

int Session::portLost() const {
    Err(QStringLiteral("corbel-cli: %1: the port was lost").arg(portText()));
    return NoAnswer;
}

Session::~Session() {
    if (clock_) clock_->timer->stop();
    program.comm.Close();
    program.link.setPortAvailable(false);
    program.link.trace = nullptr;
    program.trace.Stop();
}

QString Session::portText() const {
    const std::string& name = program.comm.DeviceName();
    return PortText(name, program.comm.resolveDevice(name));
}

int Session::open() {
    if (!options.trace.isEmpty()) {
        if (!program.trace.Start(LocalPath(options.trace))) {
            Err(QStringLiteral("corbel-cli: cannot write the trace to %1").arg(options.trace));
            return BadInput;
        }
        program.link.trace = &program.trace;
        // A trace that cannot grow stops; the radio's work goes on.
        program.trace.onWriteError = [file = options.trace](int err) {
            Err(QStringLiteral("corbel-cli: cannot write the trace to %1: %2; the trace stops "
                               "here")
                    .arg(file, QString::fromLocal8Bit(EInOutError::fromErrno(err).what())));
        };
    }
    program.ConfigureComm1();
    program.link.setTransport(&counter);
    if (!options.device.isEmpty())
        program.comm.setDeviceName(options.device.toStdString());
    else if (!options.port.isEmpty())
        program.comm.setDeviceName(options.port.toStdString());
    else
        program.comm.setDeviceName("COM" + std::to_string(program.portIndex + 1));
    try {
        program.comm.Open();
    } catch (const ECommError& e) {
        // The window's explanation instead of the bare code, where there is one.
        const std::string& name = program.comm.DeviceName();
        const bool named = !options.device.isEmpty() || program.comm.deviceMap().count(name) != 0;
        const QString why =
            PortDoctor(program.systemRoots)
                .openFailure(portText(), program.comm.resolveDevice(name), e.ErrorCode(), named);
        Err(why.isEmpty() ? QStringLiteral("corbel-cli: cannot open %1: %2")
                                .arg(portText(), QString::fromLocal8Bit(e.what()).trimmed())
                          : QStringLiteral("corbel-cli: ") + why);
        return PortFailed;
    } catch (const std::exception& e) {
        Err(QStringLiteral("corbel-cli: cannot open %1: %2")
                .arg(portText(), QString::fromLocal8Bit(e.what()).trimmed()));
        return PortFailed;
    }
    program.link.setPortAvailable(true);
    // The link's clock: every wait counts its time-out in these ticks.
    clock_ = std::make_unique<LinkClock>(program, nullptr);
    QObject::connect(clock_->timer, &QTimer::timeout, [this] {
        // Once lost, the command ends: the watch must not reopen the port.
        if (clock_->timeout(!lost) == PortWatch::Event::Lost) {
            lost = true;
            if (onLost) onLost();
        }
    });
    clock_->timer->start();
    return Done;
}

} // namespace corbel::cli
