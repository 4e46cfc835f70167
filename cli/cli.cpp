/*
 * The command-line front end. A table of commands and a table of options feed the --help texts;
 * ParseOptions fills Options, and CheckCommand then checks the positional words against the chosen
 * command. Every line of output goes through Out and Err: either to a sink, when one is set, or to
 * standard output or standard error, ending any open progress bar first and treating a closed pipe
 * as SIGPIPE. Progress draws a bar on a terminal or writes throttled lines otherwise, taking its
 * rate from CountingTransport's byte count. Session picks and opens the port, or attaches a test
 * line, and starts the link clock whose ticks drive the Session's Timers; its destructor puts the
 * link back on the plain transport and closes the port.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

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

namespace {

// Every option: how --help shows it, and which commands take it (nullptr:
// every command that opens the port).
struct OptionHelp {
    const char* name;
    // nullptr stands for the commands whose opensPort is set, and an empty string for every
    // command (see takes); otherwise the listed command names.
    const char* commands; // space-separated, or nullptr
    const char* text;     // wrapped to the terminal's 80 columns
};

// "--wait" appears twice with different command lists: Usage shows both entries, while
// CommandUsage shows only the entry whose list names the command.
const OptionHelp OptionTable[] = {
    {"--port COMn=DEVICE", nullptr, "COMn is DEVICE, and this run uses COMn (repeatable)"},
    {"--port COMn", nullptr, "use COMn (default: CommsPort of RADIO.INI)"},
    {"--device DEVICE", nullptr, "use DEVICE, e.g. /dev/ttyUSB0"},
    {"--trace FILE", nullptr, "write every byte in and out to FILE"},
    {"--quiet", "", "no progress and no messages but errors"},
    {"--json", "status ports scan verify upload diff doctor",
     "machine-readable output on standard output; errors as "
     "{\"error\": TEXT, \"exit\": CODE} on standard error"},
    {"--replace", "upload", "channels the file does not name go up empty"},
    {"--first N", "upload diff", "airport rows fill channels from N (default 1)"},
    {"--airports LIST", "upload diff", "only these airports' rows, in this order (e.g. EDDF,EDDM)"},
    {"--wait SECONDS", "flash verify",
     "how long to wait for the radio to be switched on (default 60, 0 for ever)"},
    {"--wait SECONDS", "status", "keep asking this long (default 0: once)"},
    {"--image FILE", "flash verify",
     "a raw image, or an executable with a container (default: the image this program carries)"},
    {"--yes", "flash", "write an image of another application than the unit's"},
    {"--verify", "flash",
     "read every written page back, repair a sector that differs (about 0.27 s more a "
     "written page at 9600 baud)"},
};

const char* const ExitCodes =
    "Exit codes: 0 done, 1 the radio did not answer or refused, 2 bad arguments or\n"
    "a bad input file, 3 the port could not be opened, 4 declined (flash),\n"
    "130 interrupted.";

// A whole-word match: "diff" is found in "upload diff", but "up" is not.
bool listed(const char* list, const QString& word) {
    return QString::fromLatin1(list).split(' ', Qt::SkipEmptyParts).contains(word);
}

// Three cases: no list follows opensPort, an empty list takes every command, and otherwise the
// command's own name must be listed.
bool takes(const Command& c, const OptionHelp& o) {
    if (!o.commands) return c.opensPort;
    if (!*o.commands) return true; // every command
    return listed(o.commands, QString::fromLatin1(c.name));
}

// Text in lines of at most 80 columns, each after `indent` (the first after
// `first` when given).
QString wrapped(const char* text, const QString& indent, QString first = QString()) {
    // With item's width of 23 the indent is 25 columns, which leaves 55 columns for the text.
    const qsizetype room = 80 - indent.size();
    QString out, line;
    // `first` replaces the indent on the first line only and is cleared after it, so every later
    // line gets the plain indent.
    const auto flush = [&] {
        out += (first.isEmpty() ? indent : first) + line + '\n';
        first.clear();
        line.clear();
    };
    // simplified() collapses runs of whitespace, so the split yields no empty words from the
    // table's texts.
    for (const QString& word : QString::fromLatin1(text).simplified().split(' ')) {
        // A word longer than the room is never split; it goes on a line of its own and that line
        // runs past 80 columns.
        if (!line.isEmpty() && line.size() + 1 + word.size() > room) flush();
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    flush();
    return out;
}

// "  NAME   TEXT", the text wrapped under itself.
void item(QString& out, const QString& name, const char* text, int width) {
    // The name column is padded to width-1 and followed by a space, so with width 23 it fills the
    // same 25 columns as the indent. A longer name is not cut and shifts its first line right.
    out += wrapped(text, QString(width + 2, ' '),
                   QStringLiteral("  ") + name.leftJustified(width - 1) + ' ');
}

// For example "upload FILE", or just "status" for a command that takes no argument.
QString invocation(const Command& c) {
    QString t = QString::fromLatin1(c.name);
    if (c.argument) t += ' ' + QString::fromLatin1(c.argument);
    return t;
}

} // namespace

const std::vector<Command>& Commands() {
    // A function-local static is built once, on the first call, so the pointers FindCommand
    // returns stay valid for the rest of the run.
    static const std::vector<Command> commands{
        {"ports", nullptr, "the COM names, their devices, and the serial devices present",
         "A * marks the port this run would use.", false},
        {"status", nullptr, "the six ADC words of a status reply and the supply voltage", nullptr,
         true},
        {"download", "FILE", "the radio's 100 channels into FILE (.dat or .csv)",
         "FILE is written only when all 100 channels came.", true},
        {"upload", "FILE",
         "FILE (.dat or .csv) into the radio; a list that names fewer than 100 channels "
         "changes only those (the radio is read first)",
         "A bad file, or a channel the radio would change, is refused before anything is sent.",
         true},
        {"diff", "FILE", "the channels where the radio differs from FILE (.dat or .csv)", nullptr,
         true},
        {"flash", nullptr, "writes the firmware through the radio's bootloader",
         "Waits for the radio to be switched on, reads what the unit holds and writes the "
         "image. Exit 4 when the question before writing an image of another application is "
         "answered no.",
         true},
        {"verify", nullptr,
         "compares the firmware with what the radio's flash holds (read only; the same wait "
         "as flash)",
         nullptr, true},
        {"capture", "FILE", "the radio's display as FILE (.png or .bmp)", nullptr, true},
        {"scan", "FILE", "the RX level scan, 760 levels, into FILE (.csv)", nullptr, true},
        {"doctor", nullptr,
         "checks the port: device, driver, permissions, groups, ModemManager, brltty, who holds "
         "it, whether the radio is heard",
         "Exit 0 when the radio was heard and nothing stands in the way, 1 otherwise.", true},
    };
    return commands;
}

// The match is exact and case-sensitive; nullptr when no command has this name.
const Command* FindCommand(const QString& name) {
    for (const Command& c : Commands())
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

QString Usage() {
    constexpr int Width = 23;
    QString out = QStringLiteral("usage: corbel-cli [options] COMMAND [FILE]\n"
                                 "       corbel-cli COMMAND --help\n"
                                 "       corbel-cli --version\n\nCommands:\n");
    for (const Command& c : Commands()) item(out, invocation(c), c.summary, Width);
    out += QStringLiteral("\nOptions:\n");
    for (const OptionHelp& o : OptionTable) {
        QString text = QString::fromLatin1(o.text);
        // Only an option limited to named commands gets a prefix, e.g. "upload, diff: airport
        // rows…". Options taken by every command, or by every command that opens the port, are
        // shown bare.
        if (o.commands && *o.commands)
            text.prepend(QString::fromLatin1(o.commands).replace(' ', ", ") + ": ");
        // The QByteArray holds the bytes that item reads through constData(), so it has to live
        // until item returns.
        const QByteArray latin = text.toLatin1();
        item(out, QString::fromLatin1(o.name), latin.constData(), Width);
    }
    item(out, QStringLiteral("--help"), "this text; after a command, that command's", Width);
    item(out, QStringLiteral("--version"), "the program's version", Width);
    return out + '\n' + QString::fromLatin1(ExitCodes);
}

QString CommandUsage(const Command& c) {
    constexpr int Width = 23;
    QString out = QStringLiteral("usage: corbel-cli [options] %1\n\n").arg(invocation(c));
    // The summary starts lower-case in the table; here it becomes a sentence, e.g. "the COM
    // names…" becomes "The COM names….".
    QByteArray summary = QByteArray(c.summary) + '.';
    summary[0] = static_cast<char>(std::toupper(summary[0]));
    out += wrapped(summary.constData(), QString());
    if (c.details) out += wrapped(c.details, QString());
    out += QStringLiteral("\nOptions:\n");
    for (const OptionHelp& o : OptionTable) {
        if (takes(c, o)) item(out, QString::fromLatin1(o.name), o.text, Width);
    }
    return out + '\n' + QString::fromLatin1(ExitCodes);
}

// An empty string when the arguments fit. A command with `argument` set needs exactly one
// positional word, and any other command needs none.
QString CheckCommand(const Options& o) {
    const Command* c = FindCommand(o.command);
    if (!c) return QStringLiteral("unknown command: %1 (see --help)").arg(o.command);
    const qsizetype wanted = c->argument ? 1 : 0;
    if (o.arguments.size() < wanted)
        return QStringLiteral("%1: %2 missing").arg(o.command, QString::fromLatin1(c->argument));
    if (o.arguments.size() > wanted)
        return QStringLiteral("%1: unexpected argument: %2").arg(o.command, o.arguments[wanted]);
    return QString();
}

// Long on purpose: one branch an option.
QString ParseOptions(const QStringList& arguments, Options& o) {
    // Known first, so that an error in any argument comes in the asked form.
    o.json = arguments.contains(QStringLiteral("--json"));
    // Index 0 is skipped as the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString value;
        bool hasValue = false;
        // "--name=value" is split at the first '=', so "--port=COM3=/dev/ttyUSB0" gives the name
        // "--port" and the value "COM3=/dev/ttyUSB0".
        if (arg.startsWith("--") && arg.contains('=')) {
            value = arg.mid(arg.indexOf('=') + 1);
            arg = arg.left(arg.indexOf('='));
            hasValue = true;
        }
        // Uses the inline value when there is one, and otherwise consumes the next argument by
        // advancing i. It returns false when the arguments have run out. A flag such as
        // "--quiet=1" never calls need, so its value is dropped without a word.
        auto need = [&](QString& out) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) return false;
                value = arguments[++i];
            }
            out = value;
            return true;
        };
        QString text;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--quiet" || arg == "-q") {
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
            // The comma expression stores the number before ok is tested. "--first 0", "--first
            // 101" and "--first x" all fail; a missing value leaves text empty, so the message
            // ends in "not: ".
            if (!need(text) || (o.firstChannel = text.toInt(&ok), !ok) || o.firstChannel < 1 ||
                o.firstChannel > 100)
                return QStringLiteral("--first takes a channel from 1 to 100, not: %1").arg(text);
        } else if (arg == "--airports") {
            if (!need(text) || text.trimmed().isEmpty())
                return "--airports takes a list of airports, e.g. EDDF,EDDM";
            // Entries are not trimmed, and empty ones are dropped: "EDDF,,EDDM" gives two
            // airports.
            o.airports = text.split(',', Qt::SkipEmptyParts);
        } else if (arg == "--device") {
            if (!need(o.device) || o.device.isEmpty()) return "--device takes a device path";
        } else if (arg == "--trace") {
            if (!need(o.trace) || o.trace.isEmpty()) return "--trace takes a file name";
        } else if (arg == "--image") {
            if (!need(o.image) || o.image.isEmpty()) return "--image takes a file name";
        } else if (arg == "--wait") {
            bool ok = false;
            // 0 is accepted here; the help texts give it a meaning per command.
            if (!need(text) || (o.waitSeconds = text.toInt(&ok), !ok) || o.waitSeconds < 0)
                return QStringLiteral("--wait takes a number of seconds, not: %1").arg(text);
        } else if (arg == "--port") {
            if (!need(text)) return "--port takes COMn=DEVICE or COMn";
            const int eq = text.indexOf('=');
            // The COM name is upper-cased, so "com3=/dev/ttyS0" maps "COM3". "COM3=" is refused by
            // the check on eq, and "=x" is refused because its name is empty and so does not start
            // with COM.
            const QString name = (eq < 0 ? text : text.left(eq)).toUpper();
            bool ok = false;
            const int n = name.startsWith("COM") ? name.mid(3).toInt(&ok) : 0;
            if (!ok || n < 1 || n > 16 || eq == text.size() - 1)
                return QStringLiteral("--port takes COMn=DEVICE or COMn (n 1 to 16), not: %1")
                    .arg(text);
            // Only the COMn=DEVICE form adds a mapping; both forms make this the run's port, and a
            // later --port replaces an earlier one.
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
    // --help and --version need no command, so the checks below are skipped for them.
    if (o.help || o.version) return QString();
    if (o.command.isEmpty()) return "no command given (see --help)";
    if (!o.device.isEmpty() && !o.port.isEmpty()) return "give --port or --device, not both";
    return QString();
}

namespace {
// Set once a write found a closed pipe while SignalsHeld() was true; OutputLost() reports it.
bool outputLost = false;
// When set, every Out and Err line goes here instead of to the streams, and the two terminal
// checks report false.
std::function<void(bool toError, const QString& line)> outputSink;
// A progress bar is drawn on standard error and its line not ended yet.
bool barOpen = false;

// Ends the bar's unfinished line, so that the next message starts on a fresh line instead of
// overwriting the bar.
void endBar() {
    if (!barOpen) return;
    barOpen = false;
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

// A closed pipe ends the run as SIGPIPE does, also when SIGPIPE was
// ignored by whoever started us; while the flash is written the line is
// dropped instead (and the program ends so once the last page is in).
void put(const QString& line, std::FILE* stream) {
    if (outputSink) {
        outputSink(stream == stderr, line);
        return;
    }
    endBar();
    std::fputs(qPrintable(line + '\n'), stream);
    // ferror also catches an error left on the stream by an earlier write. errno is read straight
    // after fflush, before any other call can change it.
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        const bool pipeClosed = errno == EPIPE;
        std::clearerr(stream);
        // Write errors other than a closed pipe are cleared and ignored, and the line is lost
        // without notice.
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

void SetOutputSink(std::function<void(bool toError, const QString& line)> sink) {
    outputSink = std::move(sink);
}

bool InputIsTerminal() {
    return !outputSink && ::isatty(STDIN_FILENO) == 1;
}

bool ErrorIsTerminal() {
    return !outputSink && ::isatty(STDERR_FILENO) == 1;
}

// Returns the code so that a caller can write `return Fail(...)`. With --json the error goes to
// standard error as one compact JSON line.
int Fail(const Options& options, int code, const QString& text, bool prefixed) {
    if (options.json) {
        const QJsonObject error{{"error", text}, {"exit", code}};
        Err(QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact)));
    } else {
        Err(prefixed ? QStringLiteral("corbel-cli: ") + text : text);
    }
    return code;
}

// Counts bytes in both directions in one total; a zero or negative result adds nothing.
int CountingTransport::Read(std::uint8_t* buffer, int count) {
    const int n = inner_->Read(buffer, count);
    if (n > 0) bytes += static_cast<std::uint64_t>(n);
    return n;
}

int CountingTransport::Write(const std::uint8_t* buffer, int count) {
    const int n = inner_->Write(buffer, count);
    if (n > 0) bytes += static_cast<std::uint64_t>(n);
    return n;
}

// --- Ctrl-C ---------------------------------------------------------------------

Interrupts::Interrupts() {
    // Each SIGINT or SIGTERM is recorded, counted and passed on to onInterrupt. The destructor
    // clears the handler before it releases the signals.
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
    : enabled_(enabled), terminal_(ErrorIsTerminal()), counter_(counter) {}

void Progress::start(const char* unit, int total) {
    unit_ = unit;
    total_ = total;
    // The counter is shared with the transport, so the rate only counts bytes moved since this
    // start.
    bytes0_ = counter_.bytes;
    clock_.start();
    lastLine_ = -1;
    lastStep_ = lastDone_ = lastNumber_ = 0;
    doneAtSample_ = 0;
    sampleBytes_ = 0;
    sampleMs_ = 0;
}

QString Progress::text(int step, int number) const {
    QString t = QString::fromLatin1(unit_) + ' ';
    // The number is shown only when it differs from the step, e.g. "channel 42 (3 of 5)".
    t += number != 0 && number != step
             ? QStringLiteral("%1 (%2 of %3)").arg(number).arg(step).arg(total_)
             : QStringLiteral("%1 of %2").arg(step).arg(total_);
    // Rate and time left appear once the sample spans at least 500 ms, which also means
    // doneAtSample_ is at least 1. For example, 4800 bytes in 1000 ms with 20 of 100 done shows
    // 4800 bytes/s, and 1 s / 20 × 80 = 4 s, shown as "0:04 left".
    if (sampleMs_ >= 500) {
        const auto rate = static_cast<qint64>(sampleBytes_ * 1000 / std::uint64_t(sampleMs_));
        const double seconds = static_cast<double>(sampleMs_) / 1000.0;
        const auto left =
            static_cast<qint64>(std::llround(seconds / doneAtSample_ * (total_ - doneAtSample_)));
        t += QStringLiteral(", %1 bytes/s, %2:%3 left")
                 .arg(rate)
                 .arg(left / 60)
                 .arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    return t;
}

void Progress::show(int step, int done, int number) {
    if (!enabled_) return;
    lastStep_ = step;
    lastDone_ = done;
    lastNumber_ = number;
    // The sample moves only when `done` grows, so the rate and time left are measured up to the
    // last finished item, not over idle time since then.
    if (done > doneAtSample_) {
        doneAtSample_ = done;
        sampleBytes_ = counter_.bytes - bytes0_;
        sampleMs_ = clock_.elapsed();
    }
    if (terminal_) {
        constexpr int Width = 30;
        // For example, 50 of 100 done fills 15 of the 30 places; a total of 0 leaves the bar
        // empty.
        const int filled = total_ > 0 ? Width * done / total_ : 0;
        const QString bar = QString(filled, '#') + QString(Width - filled, '.');
        // "\r" returns to the start of the line and "\033[K" erases what is left of the longer old
        // text. barOpen makes the next put end this line first.
        std::fprintf(stderr, "\r[%s] %s\033[K", qPrintable(bar), qPrintable(text(step, number)));
        std::fflush(stderr);
        barOpen = true;
        return;
    }
    const qint64 now = clock_.elapsed();
    // Off a terminal, at most one line a second is written, but the line that reaches the total is
    // always written.
    if (lastLine_ >= 0 && now - lastLine_ < 1000 && done < total_) return;
    lastLine_ = now;
    Err(text(step, number));
}

void Progress::finish() {
    if (!enabled_) return;
    if (barOpen) {
        endBar();
    } else if (!terminal_ && lastLine_ >= 0 && lastDone_ < total_ && lastStep_ > 0) {
        Err(text(lastStep_, lastNumber_)); // where it stopped
    }
}

// --- session ----------------------------------------------------------------------

Session::Session(Program& p, const Options& o, TestLine* line)
    : program(p), options(o), counter(p.comm), progress(!o.quiet, counter), line_(line) {}

Session::Timer::Timer(Session& session, QTimer* timer, std::function<void()> timeout)
    : session_(session), timer_(timer), timeout_(std::move(timeout)) {
    // With a test line, no Qt timer runs: the Timer registers with the Session and fires only from
    // Session::tick.
    if (session_.line_) {
        session_.timers_.push_back(this);
        return;
    }
    connection_ = QObject::connect(timer_, &QTimer::timeout, [this] { timeout_(); });
    timer_->start();
}

Session::Timer::~Timer() {
    // erase does nothing for a Timer that was never registered, so the same destructor serves both
    // modes.
    std::erase(session_.timers_, this);
    QObject::disconnect(connection_);
    timer_->stop();
}

void Session::Timer::tick() {
    // Each tick adds TickMs and fires once for every whole interval reached, keeping the
    // remainder. With an interval of five times TickMs it fires on every fifth tick.
    for (elapsed_ += LinkClock::TickMs; elapsed_ >= timer_->interval();
         elapsed_ -= timer_->interval())
        timeout_();
}

std::unique_ptr<Session::Timer> Session::drive(QTimer* timer, std::function<void()> timeout) {
    return std::make_unique<Timer>(*this, timer, std::move(timeout));
}

void Session::tick() {
    ++ticks;
    // A copy: a timeout may end a timer.
    const std::vector<Timer*> timers = timers_;
    // The find skips a timer that an earlier timeout in this same tick has destroyed.
    for (Timer* t : timers)
        if (std::find(timers_.begin(), timers_.end(), t) != timers_.end()) t->tick();
}

void Session::lineLost() {
    // onLost runs at most once, however many ticks report the loss.
    if (lost) return;
    lost = true;
    if (onLost) onLost();
}

int Session::portLost() const {
    return Fail(options, NoAnswer, QStringLiteral("%1: the port was lost").arg(portText()));
}

Session::~Session() {
    // The clock stops first so that no tick arrives during the teardown below. The link then goes
    // back from the counter to the test line's or the port's own transport.
    if (clock_) clock_->timer->stop();
    program.link.setTransport(line_ ? line_->transport : &program.comm);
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
    // The trace is started before the port is chosen and opened.
    if (!options.trace.isEmpty()) {
        if (!program.trace.Start(LocalPath(options.trace))) {
            return Fail(options, BadInput,
                        QStringLiteral("cannot write the trace to %1").arg(options.trace));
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
    // The device is picked in this order: --device, then --port, then the configured index plus
    // one (index 0 gives "COM1").
    if (!options.device.isEmpty())
        program.comm.setDeviceName(options.device.toStdString());
    else if (!options.port.isEmpty())
        program.comm.setDeviceName(options.port.toStdString());
    else
        program.comm.setDeviceName("COM" + std::to_string(program.portIndex + 1));
    // A test line is never opened and gets no link clock; the counter wraps the line's transport
    // and the attached callback takes over from here.
    if (line_) {
        counter.setInner(*line_->transport);
        program.link.setPortAvailable(true);
        if (line_->attached) line_->attached(*this);
        return Done;
    }
    try {
        program.comm.Open();
    } catch (const ECommError& e) {
        // The window's explanation instead of the bare code, where there is one.
        const std::string& name = program.comm.DeviceName();
        // `named` tells openFailure whether the user gave a device, or the COM name has a mapping,
        // rather than a default name.
        const bool named = !options.device.isEmpty() || program.comm.deviceMap().count(name) != 0;
        const QString why =
            PortDoctor(program.systemRoots)
                .openFailure(portText(), program.comm.resolveDevice(name), e.ErrorCode(), named);
        return Fail(options, PortFailed,
                    why.isEmpty() ? QStringLiteral("cannot open %1: %2")
                                        .arg(portText(), QString::fromLocal8Bit(e.what()).trimmed())
                                  : why);
    } catch (const std::exception& e) {
        return Fail(options, PortFailed,
                    QStringLiteral("cannot open %1: %2")
                        .arg(portText(), QString::fromLocal8Bit(e.what()).trimmed()));
    }
    program.link.setPortAvailable(true);
    // The link's clock: every wait counts its time-out in these ticks.
    clock_ = std::make_unique<LinkClock>(program, nullptr);
    QObject::connect(clock_->timer, &QTimer::timeout, [this] {
        // Once lost, the command ends: the watch must not reopen the port.
        if (clock_->timeout(!lost) == PortWatch::Event::Lost) lineLost();
        // tick() runs after the port watch, including on the tick that found the line lost.
        tick();
    });
    clock_->timer->start();
    return Done;
}

} // namespace corbel::cli
