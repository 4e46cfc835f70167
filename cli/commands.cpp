// The subcommands of corbel-cli. Each checks its arguments and files before
// the port is opened, so a bad one sends nothing.

#include <csignal>
#include <cstdio>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include "cli/cli.h"
#include "core/atomicfile.h"
#include "core/ioerror.h"
#include "core/linkclock.h"
#include "core/localpath.h"
#include "core/program.h"
#include "core/serialdevices.h"
#include "core/signals.h"
#include "firmware/container.h"
#include "firmware/updater.h"
#include "freqlist/backups.h"
#include "freqlist/channelcheck.h"
#include "freqlist/csv.h"
#include "freqlist/freqtable.h"
#include "freqlist/transfer.h"
#include "service/capturepicture.h"
#include "service/rxscan.h"
#include "service/statusreply.h"
#include "service/voltagetext.h"

namespace corbel::cli {

namespace {

// Lower-cased text after the last dot of the file name, so "List.CSV" gives "csv" and a name with
// no dot gives an empty string, which no extension check accepts.
QString suffix(const QString& file) {
    return QFileInfo(file).suffix().toLower();
}

// A file can be written there (its folder exists and takes files, the name
// is not too long, it is no directory or device): checked before the port
// is opened, not after the radio's work.
bool writable(const Options& o, const QString& file) {
    // CheckSaveTarget reports a problem by throwing EInOutError. The message is used as it is when
    // it already begins with the file name, otherwise it is wrapped in "cannot write FILE: ...".
    // Fail prints it, and false tells the caller to return BadInput itself.
    try {
        CheckSaveTarget(file);
        return true;
    } catch (const EInOutError& e) {
        const QString what = QString::fromLocal8Bit(e.what());
        Fail(o, BadInput,
             what.startsWith(file) ? QStringLiteral("%1.").arg(what)
                                   : QStringLiteral("cannot write %1: %2.").arg(file, what));
        return false;
    }
}

// Out adds its own line end, so the indented JSON's trailing newline is trimmed to avoid an empty
// line after it.
void printJson(const QJsonObject& object) {
    Out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

// Same message shaping as writable, but it returns the exit code. For example, file "a.csv" and a
// message "disk full" print "a.csv: disk full.", with BadInput.
int fileError(const Options& o, const QString& file, const std::exception& e) {
    const QString what = QString::fromLocal8Bit(e.what());
    // Some messages name the file themselves.
    return Fail(o, BadInput,
                what.startsWith(file) ? QStringLiteral("%1.").arg(what)
                                      : QStringLiteral("%1: %2.").arg(file, what));
}

// A frequency as the CSV files give it: MHz, as a number.
double megahertz(std::int32_t khz) {
    // Example: 145500 kHz gives 145.5.
    return khz / 1000.0;
}

} // namespace

// Exactly one row is starred. With --device none of the COMn rows is, because the empty string
// matches no name. Otherwise the starred row is --port, or else the program's own port; portIndex
// is 0-based, so 0 stars COM1.
int Ports(Program& program, const Options& options) {
    const QString selected = !options.device.isEmpty() ? QString()
                             : !options.port.isEmpty()
                                 ? options.port
                                 : QStringLiteral("COM%1").arg(program.portIndex + 1);
    QJsonArray ports;
    // All sixteen names are listed whether or not they exist. "present" only means the resolved
    // device path exists as a file.
    for (int n = 1; n <= 16; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString device =
            QString::fromStdString(program.comm.resolveDevice(name.toStdString()));
        const bool present = QFileInfo::exists(device);
        ports.append(QJsonObject{{"name", name},
                                 {"device", device},
                                 {"present", present},
                                 {"selected", name == selected}});
        // Text row, for example "* COM1  /dev/ttyS0 ... present"; the padding keeps the columns
        // aligned.
        if (!options.json)
            Out(QStringLiteral("%1 %2 %3 %4")
                    .arg(name == selected ? "*" : " ", name.leftJustified(5),
                         device.leftJustified(24), present ? "present" : "absent"));
    }
    // The devices the setup dialog lists.
    QJsonArray devices;
    // The same scan supplies both the text lines and the "devices" array. The heading is printed
    // only when something was found.
    const std::vector<SerialDevice> found = ScanSerialDevices();
    if (!options.json && !found.empty()) Out(QStringLiteral("Serial devices present:"));
    for (const SerialDevice& d : found) {
        devices.append(
            QJsonObject{{"path", d.path}, {"device", d.node}, {"description", d.description}});
        if (!options.json) Out("  " + DeviceListText(d));
    }
    // A --device path gets its own starred line, since no COMn row was starred. It appears only in
    // the text output, not in the JSON.
    if (!options.device.isEmpty()) {
        const bool present = QFileInfo::exists(options.device);
        if (!options.json)
            Out(QStringLiteral("* %1 %2").arg(options.device, present ? "present" : "absent"));
    }
    // With --json, nothing was printed above, and one object carries both arrays.
    if (options.json) printJson({{"ports", ports}, {"devices", devices}});
    return Done;
}

// Status asks for one status reply. --wait only extends how long it keeps asking.
int Status(Session& s) {
    if (const int rc = s.open(); rc != Done) return rc;
    DeviceLink& link = s.program.link;
    // The default of -1 is clamped to 0, so the deadline is the current tick and the do-while
    // sends exactly one request. With --wait 5 the deadline is 5000 / 20 = 250 ticks away.
    const int wait = std::max(s.options.waitSeconds, 0);
    const long deadline = s.ticks + wait * 1000L / LinkClock::TickMs;
    // Replies left over from earlier traffic are dropped first, so an old reply is not taken as
    // the answer.
    link.DiscardStrayReplies();
    std::optional<StatusReply> answer;
    // The request is repeated until it is answered, the deadline passes, Ctrl-C is counted or the
    // line hangs up.
    do {
        answer = link.RequestStatus();
    } while (!answer && s.ticks < deadline && s.interrupts.count == 0 && !s.lost);
    // Order matters: a lost port is reported first, then an interrupt, and only then a missing
    // answer.
    if (s.lost) return s.portLost();
    if (s.interrupts.count > 0) return Interrupted;
    if (!answer)
        return Fail(s.options, NoAnswer,
                    QStringLiteral("no status reply from the radio on %1").arg(s.portText()));
    const StatusReply& reply = *answer;
    // The text form is computed up front but used only by the plain output.
    const QString voltage = VoltageText(SupplyVoltageWord(reply));
    if (s.options.json) {
        QJsonArray adc;
        // ADC channels are numbered from 1 to AdcChannels, as in the text lines below.
        for (int c = 1; c <= AdcChannels; ++c) adc.append(AdcSigned(reply, c));
        printJson({{"adc", adc},
                   {"supply_word", SupplyVoltageWord(reply)},
                   {"supply_volts", SupplyHundredthsOfVolts(SupplyVoltageWord(reply)) / 100.0}});
        return Done;
    }
    for (int c = 1; c <= AdcChannels; ++c)
        Out(QStringLiteral("ADC%1 %2").arg(c).arg(AdcSigned(reply, c)));
    Out(QStringLiteral("Supply %1").arg(voltage));
    return Done;
}

namespace {

// Checked case-insensitively through suffix(), so "LIST.DAT" is accepted.
bool listFile(const Options& o, const QString& file) {
    const QString ext = suffix(file);
    if (ext == "dat" || ext == "csv") return true;
    Fail(o, BadInput, QStringLiteral("%1: the file must end in .dat or .csv").arg(file));
    return false;
}

// Runs the 100 channels with progress; Ctrl-C ends after the current one.
// With indexes, only those channels: "channel 9 (2 of 2)". Channels are
// named 1 to 100 here as everywhere the user sees them.
int transfer(Session& s, const std::function<bool(int)>& step, std::vector<int> indexes = {}) {
    // No indexes means every channel, 0 to ChannelCount - 1.
    if (indexes.empty())
        for (int n = 0; n < ChannelCount; ++n) indexes.push_back(n);
    const int total = int(indexes.size());
    bool cancel = false;
    // Both handlers only set the flag. TransferChannels is given that flag by reference, so the
    // channel in progress finishes before the loop stops.
    s.interrupts.onInterrupt = [&] { cancel = true; };
    s.onLost = [&] { cancel = true; };
    s.progress.start("channel", total);
    int done = 0;
    // Before each channel, the bar shows step done + 1 with the channel's 1-based number. done
    // grows only when step succeeds; the comma expression increments it and still yields true.
    const TransferResult result = TransferChannels(
        s.program.link, cancel, indexes, [&](int n) { s.progress.show(done + 1, done, n + 1); },
        [&](int n) { return step(n) && (++done, true); });
    // The last callback left the bar at done = total - 1, so a completed run redraws it full.
    if (result.end == TransferEnd::Done) s.progress.show(total, total, indexes.back() + 1);
    s.progress.finish();
    // The handlers capture cancel on this stack frame, so they must be cleared before it goes
    // away.
    s.interrupts.onInterrupt = {};
    s.onLost = {};
    // A hang-up takes precedence over the transfer's own result. A failure prints "Data link fail
    // (channel 7)" without the "corbel-cli:" prefix.
    if (s.lost) return s.portLost();
    if (result.end == TransferEnd::Failed)
        return Fail(s.options, NoAnswer,
                    QStringLiteral("Data link fail (channel %1)").arg(result.channel + 1), false);
    if (result.end == TransferEnd::Cancelled)
        return Fail(s.options, Interrupted,
                    QStringLiteral("interrupted after channel %1").arg(result.channel + 1));
    return Done;
}

// The list read or sent, into the backups folder; a failure is said, not fatal.
void keepBackup(Session& s, const FrequencyTable& table, BackupDirection direction) {
    // An empty text means the backup was kept. Anything else is printed as a warning, and the
    // command's exit code stays as it is.
    const QString problem = KeepTransferBackup(s.program, table, direction);
    if (!problem.isEmpty()) Err(QStringLiteral("corbel-cli: %1").arg(problem));
}

} // namespace

// The name and the target are checked before the port is opened, so a bad path costs no radio
// traffic.
int Download(Session& s, const QString& file) {
    if (!listFile(s.options, file) || !writable(s.options, file)) return BadInput;
    if (const int rc = s.open(); rc != Done) return rc;
    FrequencyTable table{};
    // The table starts from reset values before the channels are read into it.
    ResetFrequencyTable(table);
    const int rc = transfer(s, [&](int n) { return DownloadChannel(s.program.link, table, n); });
    // Only a whole list is written.
    if (rc != Done) return rc;
    // The backup is kept before the file is written, so it exists even when the write below fails.
    keepBackup(s, table, BackupDirection::Download);
    try {
        // A .dat goes through WriteFrequencyFile. A .csv is rendered in memory and written in one
        // atomic step.
        if (suffix(file) == "dat") {
            WriteFrequencyFile(table, file);
        } else {
            const QByteArray csv = FrequencyCsv(table);
            WriteFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                                static_cast<std::size_t>(csv.size())));
        }
    } catch (const EInOutError& e) {
        return fileError(s.options, file, e);
    }
    // The confirmation goes to standard error, which keeps standard output free; --quiet drops it.
    if (!s.options.quiet) Err(QStringLiteral("Done: %1").arg(file));
    return Done;
}

namespace {

// The list in FILE into table: a .dat names all 100 channels, a CSV the
// channels its rows give (named). A CSV's import is reported on standard
// error, or as JSON on standard output for `json`. Done, or the exit code.
int readList(Session& s, const QString& file, FrequencyTable& table, std::vector<bool>& named,
             bool json) {
    // A .dat always names every channel. For a CSV, named is replaced below by the import's own
    // list.
    named.assign(ChannelCount, true);
    try {
        if (suffix(file) == "dat") {
            // Only a whole database goes up: exactly 100 records.
            const QFileInfo info(file);
            // A regular file of the wrong size is refused before it is read. A path that is not a
            // regular file skips this check and is left to ReadFrequencyFile.
            if (info.isFile() && info.size() != DatabaseFileSize)
                return Fail(s.options, BadInput,
                            QStringLiteral("%1: a frequency database is %2 bytes, this file "
                                           "%3. Nothing was sent.")
                                .arg(file)
                                .arg(DatabaseFileSize)
                                .arg(info.size()));
            ReadFrequencyFile(table, file);
            return Done;
        }
        // --first-channel and --airports shape which rows become which channels.
        CsvOptions options;
        options.firstChannel = s.options.firstChannel;
        options.airports = s.options.airports;
        const CsvImport import = ReadFrequencyCsv(ReadCsvFile(file), options);
        if (!import.ok)
            return Fail(s.options, BadInput,
                        QStringLiteral("%1, line %2: %3. Nothing was sent.")
                            .arg(file)
                            .arg(import.line)
                            .arg(import.message));
        // The import report goes to standard output as JSON, or to standard error as lines; with
        // --quiet and no JSON it is skipped.
        if (json)
            printJson(CsvReportJson(import));
        else if (!s.options.quiet)
            for (const QString& line : CsvReportLines(import, QFileInfo(file).fileName()))
                Err(line);
        // Only now does the table change. named tells the callers which channels the file gave.
        ApplyCsvImport(import, table);
        named = import.named();
    } catch (const EInOutError& e) {
        return fileError(s.options, file, e);
    } catch (const CsvError& e) {
        // CsvError text is shown without the file-name prefix that fileError adds.
        return Fail(s.options, BadInput, QString::fromUtf8(e.what()));
    }
    return Done;
}

// The radio's 100 channels into table, kept as a backup.
int readRadio(Session& s, FrequencyTable& table) {
    // The table is reset before reading. The backup is kept only after all 100 channels arrived.
    ResetFrequencyTable(table);
    const int rc = transfer(s, [&](int n) { return DownloadChannel(s.program.link, table, n); });
    if (rc == Done) keepBackup(s, table, BackupDirection::Download);
    return rc;
}

} // namespace

// Upload either sends the whole table or merges only the named channels into what the radio holds.
int Upload(Session& s, const QString& file) {
    if (!listFile(s.options, file)) return BadInput;
    // With --replace, channels a CSV file does not name go up as empty ones.
    FrequencyTable table{};
    // The reset values are what unnamed channels carry when the whole table is sent.
    ResetFrequencyTable(table);
    std::vector<bool> named;
    if (const int rc = readList(s, file, table, named, s.options.json); rc != Done) return rc;
    const std::vector<int> indexes = MarkedIndexes(named);
    // For example, a CSV naming 3 channels without --replace is partial. The same file with
    // --replace is not partial, so all 100 channels go up, 97 of them with reset values.
    const bool partial = !s.options.replace && indexes.size() < std::size_t(ChannelCount);
    // Checked before anything is sent: the radio would store something else.
    const QStringList problems = ChannelsRadioWouldChange(table, partial ? &named : nullptr);
    if (!problems.isEmpty())
        return Fail(s.options, BadInput, QStringLiteral("%1: %2").arg(file, RefusalText(problems)));
    // A partial file that names nothing ends with Done, without opening the port.
    if (partial && indexes.empty()) {
        if (!s.options.quiet) Err(QStringLiteral("Nothing to send: the file names no channel"));
        return Done;
    }
    if (const int rc = s.open(); rc != Done) return rc;
    // A full upload sends the file's table as it is and keeps it as the upload backup.
    if (!partial) {
        const int rc = transfer(s, [&](int n) { return UploadChannel(s.program.link, table, n); });
        if (rc != Done) return rc;
        keepBackup(s, table, BackupDirection::Upload);
        if (!s.options.quiet) Err(QStringLiteral("Done"));
        return rc;
    }
    // A partial list changes only its channels: the others keep what the
    // radio holds, read first.
    FrequencyTable radio{};
    if (const int rc = readRadio(s, radio); rc != Done) return rc;
    // Only the named channels are replaced in the copy read from the radio. That merged table is
    // then sent, for those indexes only.
    for (const int n : indexes)
        radio[static_cast<std::size_t>(n)] = table[static_cast<std::size_t>(n)];
    const int rc = transfer(
        s, [&](int n) { return UploadChannel(s.program.link, radio, n); }, indexes);
    if (rc == Done) keepBackup(s, radio, BackupDirection::Upload);
    // For example: "Done: 3 channels written, the other 97 kept".
    if (rc == Done && !s.options.quiet)
        Err(QStringLiteral("Done: %1 channels written, the other %2 kept")
                .arg(indexes.size())
                .arg(ChannelCount - int(indexes.size())));
    return rc;
}

// Diff reads the file, then the radio's full list, and prints the channels where they disagree.
// Its exit code is Done whether or not they differ.
int Diff(Session& s, const QString& file) {
    if (!listFile(s.options, file)) return BadInput;
    FrequencyTable list{};
    ResetFrequencyTable(list);
    std::vector<bool> named;
    // JSON is passed as false, so a CSV's import report goes to standard error and standard output
    // carries only the differences.
    if (const int rc = readList(s, file, list, named, false); rc != Done) return rc;
    if (const int rc = s.open(); rc != Done) return rc;
    FrequencyTable radio{};
    if (const int rc = readRadio(s, radio); rc != Done) return rc;
    // named is passed so the comparison knows which channels the file actually gave.
    const QList<ChannelChange> changes = ChangedChannels(radio, list, &named);
    if (s.options.json) {
        // Each side of a change is written in the CSV's units: MHz, plus the shown name and type.
        auto side = [](const ChannelRecord& r) {
            return QJsonObject{{"frequency_mhz", megahertz(r.frequency)},
                               {"name", QString::fromLatin1(ShownText(r.name))},
                               {"type", QString::fromLatin1(ShownText(r.type))}};
        };
        QJsonArray out;
        for (const ChannelChange& c : changes)
            out.append(QJsonObject{
                {"channel", c.channel}, {"radio", side(c.radio)}, {"file", side(c.list)}});
        // The result is an array, not an object, so it is serialized here instead of by printJson.
        Out(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Indented)).trimmed());
        return Done;
    }
    for (const ChannelChange& c : changes)
        Out(QStringLiteral("Channel %1: radio %2, file %3")
                .arg(c.channel)
                .arg(RecordText(c.radio), RecordText(c.list)));
    // The summary goes to standard error, so the per-channel lines on standard output stay
    // parseable.
    if (!s.options.quiet)
        Err(changes.isEmpty() ? QStringLiteral("The radio holds what %1 says").arg(file)
                              : QStringLiteral("%1 channels differ").arg(changes.size()));
    return Done;
}

namespace {

// The read-only verify's result, once the bootloader is ready.
int showComparison(Session& s, FirmwareUpdater& updater, const QString& lastLine) {
    // The comparison runs to completion or to a stop, and the bar is closed before anything else
    // is printed.
    updater.Compare();
    s.progress.finish();
    const FirmwareUpdater::Comparison& c = updater.comparison();
    // The checks run in order: hang-up, then stop, then an incomplete comparison, then the result.
    if (s.lost) return s.portLost();
    if (updater.stopRequested())
        return Fail(s.options, Interrupted,
                    QStringLiteral("interrupted; nothing was erased or written"));
    // The updater said where, as its last line.
    if (!c.complete()) return s.options.json ? Fail(s.options, NoAnswer, lastLine) : NoAnswer;
    if (s.options.json) {
        QJsonArray differing;
        for (const std::uint32_t address : c.differing) differing.append(qint64(address));
        printJson({{"matches", c.matches()}, {"pages", c.pages}, {"differing", differing}});
    }
    // Differing pages give NoAnswer; a full match gives Done.
    return c.matches() ? Done : NoAnswer;
}

} // namespace

// Long on purpose: the dialogue from the image to the exit code in the order
// it happens; its steps share the updater and the answers given on the way.
int Flash(Session& s, bool compareOnly) {
    Program& program = s.program;
    FirmwareUpdater updater(program.link);
    updater.verifyAfterWriting = s.options.verify;
    // With --json the verify prints only its result on standard output.
    const bool json = compareOnly && s.options.json;
    const auto say = [&](const QString& line) {
        if (!json)
            Out(line);
        else if (!s.options.quiet)
            Err(line);
    };
    bool found = false;
    // A failure to read the image file is reported against updater.imagePath.
    try {
        // A file with a container is an executable; any other is the image.
        if (!s.options.image.isEmpty()) {
            found = updater.LoadImageFile(s.options.image);
        } else {
            updater.imagePath = program.executablePath;
            found = updater.LoadImage();
        }
    } catch (const EInOutError& e) {
        return fileError(s.options, updater.imagePath, e);
    }
    // "None" is shown when no image was found. The reason follows from imageProblem.
    const QString version = found ? updater.firmware.VersionText() : QStringLiteral("None");
    if (!s.options.quiet) say(QStringLiteral("This program contains software version: ") + version);
    if (!found) {
        const QString why = updater.imageProblem();
        if (s.options.json) return Fail(s.options, BadInput, why);
        // Without JSON the reason goes to standard output as a plain line, and BadInput is
        // returned with no "corbel-cli:" line.
        Out(why);
        return BadInput;
    }
    // The port is opened only once a usable image is in hand.
    if (const int rc = s.open(); rc != Done) return rc;

    // This is kept so that a failure reported as JSON can carry the updater's own last
    // explanation.
    QString lastLine; // what a failed attempt ended with
    const auto sayLast = [&](const QString& line) {
        lastLine = line;
        say(line);
    };
    updater.addLine = sayLast;
    updater.onApplication = say;
    updater.onVersion = say;
    // Processing events lets signals that arrive as events reach onInterrupt while the updater
    // loops.
    updater.pumpNoWait = [] { QCoreApplication::processEvents(); };
    // After the last page, done + 1 would pass PageCount, so it is capped there.
    updater.onPage = [&](int done) {
        s.progress.show(std::min(done + 1, FirmwareUpdater::PageCount), done);
    };
    int verifyPages = 0;
    // The page bar is closed and a separate bar is started for the read-back.
    updater.onVerifyStart = [&](int pages) {
        verifyPages = pages;
        s.progress.finish();
        s.progress.start("verify page", pages);
    };
    updater.onVerifyPage = [&](int done) {
        s.progress.show(std::min(done + 1, verifyPages), done);
    };
    bool declined = false;
    // --yes answers yes. Without a terminal the answer is no, and declined is set. Otherwise the
    // question is asked on standard error and the answer is echoed on standard output.
    updater.confirmOtherApplication = [&](const QString& question) {
        if (s.options.yes) {
            Out(question + QStringLiteral(" Yes (--yes)"));
            return true;
        }
        if (!InputIsTerminal()) {
            Out(question + QStringLiteral(" No (give --yes to write it)"));
            declined = true;
            return false;
        }
        // The bar is ended first, so the question does not overwrite it.
        s.progress.finish();
        std::fprintf(stderr, "%s [y/N] ", qPrintable(question));
        char answer[16] = {};
        // Only the first character counts; OR-ing in 0x20 accepts 'y' and 'Y'. An empty line or
        // end of input means no.
        const bool yes = std::fgets(answer, sizeof answer, stdin) && (answer[0] | 0x20) == 'y';
        Out(question + (yes ? QStringLiteral(" Yes") : QStringLiteral(" No")));
        declined = !yes;
        return yes;
    };
    // Before anything is erased a stop ends the attempt at once; while pages
    // are written the updater holds the signals (the first Ctrl-C warns).
    s.interrupts.onInterrupt = [&] { updater.requestStop(); };
    s.onLost = [&] { updater.requestStop(); };
    updater.onStopWarning = [&] {
        s.progress.finish();
        Err(QStringLiteral("Stopping now leaves the flash partly written, and the programming "
                           "must be repeated. Press Ctrl-C again to stop."));
    };

    // The window's two timers: their own clocks at the port; on a test line
    // the session's ticks stand for them.
    UpdaterClocks clocks(nullptr);
    bool ready = false;
    // The scope is given a handler that feeds each received byte to the updater's session while
    // the scope lives.
    const BootloaderModeScope bootloaderMode(program.link,
                                             [&](std::uint8_t b) { updater.session.receive(b); });
    updater.Start();
    const auto timer1 = s.drive(clocks.timer1, [&] { updater.Timer1Timer(); });
    // timer2 is not const because it is released once the bootloader has answered; its callback
    // sets ready when Timer2Timer returns true.
    auto timer2 = s.drive(clocks.timer2, [&] {
        if (updater.Timer2Timer()) ready = true;
    });

    // The default is 60 s, and 0 means wait without a limit. For example, --wait 30 sets a
    // deadline 1500 ticks away.
    const int wait = s.options.waitSeconds < 0 ? 60 : s.options.waitSeconds;
    if (!s.options.quiet)
        Err(wait > 0 ? QStringLiteral("Switch the Corbel on (waiting up to %1 s on %2)")
                           .arg(wait)
                           .arg(s.portText())
                     : QStringLiteral("Switch the Corbel on (waiting on %1)").arg(s.portText()));
    // Counted in the link's ticks, as every wait of the link is.
    const long deadline = s.ticks + wait * 1000L / LinkClock::TickMs;
    // The link is pumped until the bootloader answers, time runs out or a stop is requested.
    while (!ready && (wait == 0 || s.ticks < deadline) && !updater.stopRequested())
        program.link.pump();
    if (s.lost) return s.portLost();
    if (updater.stopRequested()) return Interrupted;
    if (!ready)
        return Fail(s.options, NoAnswer,
                    QStringLiteral("the bootloader did not answer within %1 s").arg(wait));
    // Dropping the handle stops timer2's callback from running again.
    timer2.reset(); // it acts only while the bootloader is being detected
    // A verify ends here and never starts the page bar.
    if (compareOnly) return showComparison(s, updater, lastLine);
    s.progress.start("page", FirmwareUpdater::PageCount);

    // Success needs both the Ended outcome and the updater's own success flag.
    const bool ok = updater.Update() == FirmwareUpdater::Outcome::Ended && updater.succeeded();
    s.progress.finish();
    // After a hang-up, a partial write is mentioned before the lost port is reported.
    if (s.lost) {
        if (updater.wroteSome())
            Err(QStringLiteral("corbel-cli: the flash is left partly written"));
        return s.portLost();
    }
    if (updater.stopRequested())
        return Fail(s.options, Interrupted,
                    updater.wroteSome()
                        ? QStringLiteral("interrupted; the flash is left partly written")
                        : QStringLiteral("interrupted; nothing was written"));
    // What was held while the pages went out ends the program now, as it asked.
    if (updater.heldSignal() == SIGHUP) EndBySignal(SIGHUP);
    // When standard output was closed during the run, the run ends through EndBySignal with
    // SIGPIPE.
    if (OutputLost()) EndBySignal(SIGPIPE);
    // This is checked before ok, so an answer of no gives Declined (4) rather than NoAnswer.
    if (declined) return Fail(s.options, Declined, QStringLiteral("declined; nothing was written"));
    if (!ok) return s.options.json ? Fail(s.options, NoAnswer, lastLine) : NoAnswer;
    // Any other held signal, such as Ctrl-C during writing, lets the flash finish but returns
    // Interrupted.
    if (updater.heldSignal() != 0)
        return Fail(s.options, Interrupted,
                    QStringLiteral("stopped as asked, after the last page"));
    return Done;
}

// The extension and target are checked before the port is opened. PNG and BMP are the only two
// formats written.
int Capture(Session& s, const QString& file) {
    const QString ext = suffix(file);
    if (ext != "png" && ext != "bmp")
        return Fail(s.options, BadInput,
                    QStringLiteral("%1: the file must end in .png or .bmp").arg(file));
    if (!writable(s.options, file)) return BadInput;
    if (const int rc = s.open(); rc != Done) return rc;
    DeviceLink& link = s.program.link;
    link.DiscardStrayReplies();
    // A hang-up ends the screen wait at once. The handler is cleared as soon as the fetch returns,
    // because it refers to the local link.
    s.onLost = [&] { link.EndScreenWait(); };
    QImage picture;
    const ScreenOutcome outcome = FetchScreen(link, picture);
    s.onLost = {};
    if (s.lost) return s.portLost();
    if (s.interrupts.count > 0) return Interrupted;
    if (outcome != ScreenOutcome::Complete)
        return Fail(s.options, NoAnswer,
                    QStringLiteral("no complete screen from the radio on %1").arg(s.portText()));
    QByteArray bytes;
    // BMP uses the program's own encoder; PNG goes through QImage into an in-memory buffer.
    if (ext == "bmp") {
        const std::vector<std::uint8_t> bmp = EncodeBmp(picture);
        bytes = QByteArray(reinterpret_cast<const char*>(bmp.data()),
                           static_cast<qsizetype>(bmp.size()));
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    // The image is written in one atomic step, and a failure there is reported against the file
    // name.
    try {
        WriteFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            static_cast<std::size_t>(bytes.size())));
    } catch (const EInOutError& e) {
        return fileError(s.options, file, e);
    }
    return Done;
}

// Scan measures the receiver level at each of the ScanPoints frequencies and writes them only
// after a complete run.
int Scan(Session& s, const QString& file) {
    if (suffix(file) != "csv")
        return Fail(s.options, BadInput, QStringLiteral("%1: the file must end in .csv").arg(file));
    if (!writable(s.options, file)) return BadInput;
    if (const int rc = s.open(); rc != Done) return rc;
    RxLevelScan scan(s.program);
    std::array<std::uint16_t, ScanPoints> levels{};
    int points = 0;
    bool silent = false;
    s.progress.start("point", ScanPoints);
    // The bar shows the point under way, one past those finished.
    scan.onScanning = [&](const QString&) { s.progress.show(points + 1, points); };
    scan.onPoint = [&](int point, int) {
        // The reply the point was drawn from is still in the buffer.
        levels[static_cast<std::size_t>(point)] = ReceiverLevel(s.program.link.statusReplyBuffer());
        points = point + 1;
        // A level the radio did not send is no measurement: stop at once.
        if (!s.program.link.statusReplyFlag()) {
            silent = true;
            scan.cancel();
        }
    };
    // Ctrl-C and a hang-up both cancel the scan. Both handlers are cleared once run() returns.
    s.interrupts.onInterrupt = [&] { scan.cancel(); };
    s.onLost = [&] { scan.cancel(); };
    s.program.link.DiscardStrayReplies();
    scan.run();
    s.interrupts.onInterrupt = {};
    s.onLost = {};
    if (s.lost) {
        s.progress.finish();
        return s.portLost();
    }
    // The bar is filled only when every point arrived.
    if (points == ScanPoints) s.progress.show(ScanPoints, ScanPoints);
    s.progress.finish();
    // A silent radio is reported before an interrupt. In both cases no file is written.
    if (silent)
        return Fail(s.options, NoAnswer,
                    QStringLiteral("no status reply from the radio at %1; nothing written")
                        .arg(FrequencyText(ScanFrequency(points - 1))));
    if (points < ScanPoints)
        return Fail(s.options, Interrupted,
                    QStringLiteral("interrupted after %1 points; nothing written").arg(points));
    // The file has a header row and CRLF line ends, with each frequency written as FrequencyText
    // gives it.
    QByteArray csv = "Frequency,Level\r\n";
    QJsonArray json;
    for (int i = 0; i < ScanPoints; ++i) {
        const auto level = levels[static_cast<std::size_t>(i)];
        csv +=
            FrequencyText(ScanFrequency(i)).toLatin1() + ',' + QByteArray::number(level) + "\r\n";
        json.append(QJsonObject{{"frequency_mhz", megahertz(ScanFrequency(i))}, {"level", level}});
    }
    try {
        WriteFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(csv.data()),
                                            static_cast<std::size_t>(csv.size())));
    } catch (const EInOutError& e) {
        return fileError(s.options, file, e);
    }
    // The file is written whether or not --json is given. The JSON goes to standard output only
    // after the write succeeded.
    if (s.options.json) printJson({{"scan", json}});
    return Done;
}

namespace {

// ports and doctor run without a Session, so no port is opened for them. Every other name creates
// the Session before dispatch.
int runCommand(Program& program, const Options& options, TestLine* line) {
    const QString& c = options.command;
    if (c == "ports") return Ports(program, options);
    if (c == "doctor") return Doctor(program, options);
    Session session(program, options, line);
    // value(0) gives an empty string when no argument was given.
    const QString file = options.arguments.value(0);
    if (c == "status") return Status(session);
    if (c == "download") return Download(session, file);
    if (c == "upload") return Upload(session, file);
    if (c == "diff") return Diff(session, file);
    if (c == "flash") return Flash(session);
    if (c == "verify") return Flash(session, true);
    if (c == "capture") return Capture(session, file);
    if (c == "scan") return Scan(session, file);
    // A name that matches no branch above ends with BadInput.
    return Fail(options, BadInput, QStringLiteral("%1: not built into this program").arg(c));
}

} // namespace

// Any std::exception a command did not catch itself becomes BadInput, with the exception's text as
// the message.
int RunCommand(Program& program, const Options& options, TestLine* line) {
    try {
        return runCommand(program, options, line);
    } catch (const std::exception& e) {
        // File errors that a command did not catch itself.
        return Fail(options, BadInput, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace corbel::cli
