// corbel-cli's commands in this process on the simulator loop: every
// subcommand's main path, a silent radio, bad files (nothing sent), a line
// that hangs up. As a separate process, against the simulator on a
// pseudo-terminal: the arguments and exit codes, a missing device, Ctrl-C,
// and one run with a terminal for its output.

#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "cli/cli.h"
#include "core/channel.h"
#include "core/program.h"
#include "freqlist/csv.h"
#include "freqlist/freqtable.h"
#include "service/capturepicture.h"
#include "service/voltagetext.h"
#include "sim/host.h"
#include "tests/support/containerfile.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// The outcome of one corbel-cli run: code stays -1 when the process did not start or did not end
// normally.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs corbel-cli; `during` may act on the running process (Ctrl-C).
Run runProcess(const QStringList& args, const std::function<void(QProcess&)>& during = {},
               const QString& program = QStringLiteral(CORBEL_CLI_PATH)) {
    QProcess p;
    // No display: neither program may need one for what these tests run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that does not start gives a Run with code -1 and no output.
    if (!p.waitForStarted()) return {};
    // during runs while the process runs; its output waits in QProcess's buffers meanwhile.
    if (during) during(p);
    // After 120 s the process is killed, and a killed process counts as not ended normally, so
    // code is -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    Run r;
    // Only a normal exit gives an exit code; a crash or a kill gives -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are read once the process has ended and are decoded as UTF-8.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Runs corbel-cli with standard output and error on a pseudo-terminal, as
// in a terminal window; Run::err holds what the terminal got, both streams
// in the order written.
Run onTerminal(const QStringList& args) {
    int master = -1, slave = -1;
    char name[128] = {};
    termios raw{};
    // Raw mode, so the terminal passes the program's bytes through unchanged.
    cfmakeraw(&raw); // no CR added to LF: the bytes as the program wrote them
    // If no pseudo-terminal can be opened, the default Run with code -1 comes back.
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) return {};
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QProcess p;
    // Both streams open the slave device by name, so the program writes to a terminal, and both
    // land in the same buffer in the order written.
    p.setStandardOutputFile(QString::fromLatin1(name));
    p.setStandardErrorFile(QString::fromLatin1(name));
    p.start(QStringLiteral(CORBEL_CLI_PATH), args);
    QByteArray terminal;
    // Reads until read() returns 0 or fails, which it does at once when nothing is waiting, since
    // the master does not block.
    const auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) terminal.append(buffer, n);
    };
    QElapsedTimer limit;
    limit.start();
    // The master is read about every 20 ms while the program runs; if nobody read it, a full
    // terminal buffer would stop the program's writes.
    while (p.state() != QProcess::NotRunning && limit.elapsed() < 120000) {
        pollfd fd{master, POLLIN, 0};
        ::poll(&fd, 1, 20);
        drain();
        // A zero wait only lets QProcess notice an exit, so state() changes.
        p.waitForFinished(0);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    // The bytes the program wrote just before it ended are collected after the loop.
    drain();
    ::close(slave);
    ::close(master);
    Run r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Everything the terminal got goes into err; out stays empty.
    r.err = QString::fromUtf8(terminal);
    return r;
}

// A radio in this process: corbel-cli's commands run on it as on the port,
// each pump one 20 ms tick of the link, of the session and of the settle
// countdown. One started in its bootloader is switched on at the first
// pump of a command.
class Radio {
  public:
    // bootloader_ is only the choice of how to start; switchedOn_ records that the radio has been
    // started for this run.
    explicit Radio(bool bootloader) : bootloader_(bootloader) {
        // The program that carries the firmware is corbel-cli.
        program.executablePath = QStringLiteral(CORBEL_CLI_PATH);
        // A timer function that does nothing, so the settle countdown advances only on the
        // Timer1Timer calls each pump makes.
        program.settle.timerSeam = [](bool) {};
        // Each pump first switches on a radio started in its bootloader, then ticks the settle
        // countdown, the session if one is running, and last the test's own work.
        loop.onPump = [this] {
            if (bootloader_ && !switchedOn_) {
                switchedOn_ = true;
                loop.sim.powerOnBootloader();
            }
            program.settle.Timer1Timer();
            if (session_) session_->tick();
            if (atPump) atPump();
        };
    }
    // The device name the tests give with --device.
    std::string path() const { return "/dev/ttySIM0"; }
    void withCore(const std::function<void(sim::SimCore&)>& f) { f(loop.sim); }
    // Every byte the program wrote to the radio; a count of 0 proves nothing was sent.
    std::uint64_t bytesReceived() const { return loop.written.size(); }
    // Only set while run() is inside RunCommand; null otherwise.
    cli::Session* session() const { return session_; }

    // corbel-cli ARGS on this radio, as its main() runs them.
    Run run(const QStringList& args) {
        cli::Options options;
        // The options are parsed with "corbel-cli" as the program name in front, as in a real
        // argument list, and the command is checked only when parsing succeeded.
        QString error = cli::ParseOptions(QStringList{"corbel-cli"} + args, options);
        if (error.isEmpty()) error = cli::CheckCommand(options);
        QStringList out, err;
        // Every line the command prints goes to out or err as the flag says, instead of to the
        // process's streams.
        cli::SetOutputSink(
            [&](bool toError, const QString& line) { (toError ? err : out) << line; });
        Run r;
        if (!error.isEmpty()) {
            // An argument or command error ends through Fail with BadInput, without any contact
            // with the radio.
            r.code = cli::Fail(options, cli::BadInput, error);
        } else {
            // The options' port map is given to the link so that --port COMn=DEVICE names are
            // resolved.
            program.comm.setDeviceMap(options.portMap);
            // Cleared for each run, so a radio started in its bootloader is switched on again at
            // the first pump of every command.
            switchedOn_ = false;
            // The test line runs the command on the loop; its callback keeps the session so that
            // pumps tick it and atPump can reach it.
            cli::TestLine line{&loop, [this](cli::Session& s) { session_ = &s; }};
            r.code = cli::RunCommand(program, options, &line);
            // The session exists only during RunCommand, so the pointer is cleared before a later
            // pump could use it.
            session_ = nullptr;
        }
        // The sink is removed before out and err go out of scope, since it holds references to
        // them.
        cli::SetOutputSink({});
        // Lines are joined with '\n' and end with one, as a process would print them; no lines
        // give an empty string, so isEmpty() checks hold.
        r.out = out.isEmpty() ? QString() : out.join('\n') + '\n';
        r.err = err.isEmpty() ? QString() : err.join('\n') + '\n';
        return r;
    }

    // Called at the end of every pump; empty by default.
    std::function<void()> atPump; // the test's own work, once per pump
    Program program;
    // Declared after program, so program and its link are built before the loop that uses the
    // link.
    test::SimLoop loop{program.link};

  private:
    bool bootloader_;
    bool switchedOn_ = false;
    cli::Session* session_ = nullptr;
};

// A radio in this process, for the tests that run commands through Radio::run.
std::unique_ptr<Radio> startRadio(bool bootloader = false) {
    return std::make_unique<Radio>(bootloader);
}

// A simulator outside this process, for the tests that start corbel-cli as a process; broadcastMs
// 0 is the setting the doctor test uses for a radio that stays silent.
std::unique_ptr<sim::SimHost> startSim(int baud = 0, bool bootloader = false) {
    sim::HostConfig config;
    config.baud = baud;
    config.broadcastMs = 0;
    config.startInBootloader = bootloader;
    config.promptRepeatMs = 200;
    auto host = std::make_unique<sim::SimHost>(config);
    host->start();
    return host;
}

// The name and type are padded with blanks to six characters and their length bytes hold the text
// length, so the text may be at most six characters.
ChannelRecord record(std::int32_t khz, const char* name, const char* type) {
    ChannelRecord r{};
    r.frequency = khz;
    r.nameLength = static_cast<std::uint8_t>(std::strlen(name));
    std::memset(r.name, ' ', 6);
    std::memcpy(r.name, name, r.nameLength);
    r.typeLength = static_cast<std::uint8_t>(std::strlen(type));
    std::memset(r.type, ' ', 6);
    std::memcpy(r.type, type, r.typeLength);
    return r;
}

// A list with every channel different.
FrequencyTable sampleTable() {
    // Channel index n gets 118000 + 175 n kHz, the name CHn and type TWR: index 3 is 118.525,
    // index 4 is 118.700 and index 9 is 119.575, as the edit and diff checks expect.
    FrequencyTable t{};
    for (int n = 0; n < ChannelCount; ++n) {
        const QByteArray name = "CH" + QByteArray::number(n);
        t[static_cast<std::size_t>(n)] = record(118000 + 175 * n, name.constData(), "TWR");
    }
    return t;
}

// Copies 20 bytes per channel into the simulator's storage, the size one channel takes in the
// 2000-byte database of 100 channels.
template <typename R> void putIntoSim(R& host, const FrequencyTable& table) {
    host.withCore([&](sim::SimCore& core) {
        for (int n = 0; n < ChannelCount; ++n)
            std::memcpy(core.channels[n].data(), &table[static_cast<std::size_t>(n)], 20);
    });
}

// What the radio holds, in the table layout.
template <typename R> FrequencyTable fromSim(R& host) {
    // The reverse of putIntoSim: 20 bytes of each simulator channel into the table.
    FrequencyTable t{};
    host.withCore([&](sim::SimCore& core) {
        for (int n = 0; n < ChannelCount; ++n)
            std::memcpy(&t[static_cast<std::size_t>(n)], core.channels[n].data(), 20);
    });
    return t;
}

// Frequency and the six name and type characters: what an upload carries.
// The text a radio shows: an empty field may be padded with blanks or
// zeros (a CSV file keeps no padding).
QByteArray shown(const char (&chars)[6]) {
    // Trailing blanks and NUL bytes are dropped: "CH30  " and "CH30\0\0" both give "CH30".
    QByteArray t(chars, 6);
    while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\0')) t.chop(1);
    return t;
}

// Only frequency and the shown name and type are compared; length bytes and padding are not.
bool sameChannels(const FrequencyTable& a, const FrequencyTable& b) {
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (a[n].frequency != b[n].frequency || shown(a[n].name) != shown(b[n].name) ||
            shown(a[n].type) != shown(b[n].type))
            return false;
    }
    return true;
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Also checks that every byte was written.
    QCOMPARE(f.write(data), data.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray tableBytes(const FrequencyTable& t) {
    // The first DatabaseFileSize bytes of the table, the contents of a .dat file.
    return QByteArray(reinterpret_cast<const char*>(t.data()), DatabaseFileSize);
}

// A raw image of `pages` pages with the unit's name, so no question is
// asked, or another application's.
QByteArray rawImage(int pages, const char* application = "CORBL") {
    // The filler gives 256 bytes per page; 13 bytes from offset 4 are then replaced by a
    // length-prefixed name and version: 0x05, five name characters, 0x06 and "2.0.01", so a
    // five-character name keeps the size.
    QByteArray image = test::filler(256 * pages, 7);
    image.replace(4, 13, QByteArray("\x05") + application + "\x06" + "2.0.01");
    return image;
}

} // namespace

// One temporary folder serves all tests in turn, so files made by one test remain for the next;
// badInputSendsNothing relies on that to make its large CSV and its FIFOs only once.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // A file name inside the shared temporary folder.
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void ports() {
        auto radio = startRadio();
        const QString pty = path("tty-radio"); // present: there is a file
        // An empty file under that name is enough for the port to be shown as present.
        writeFile(pty, {});
        const Run json = radio->run({"--port", "COM3=" + pty, "--json", "ports"});
        QCOMPARE(json.code, 0);
        const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8())["ports"].toArray();
        // All 16 ports are listed, COM1 to COM16, whatever is mapped.
        QCOMPARE(ports.size(), 16);
        // Index 2 is COM3.
        const QJsonObject com3 = ports[2].toObject();
        QCOMPARE(com3["name"].toString(), QStringLiteral("COM3"));
        QCOMPARE(com3["device"].toString(), pty);
        QVERIFY(com3["present"].toBool());
        QVERIFY(com3["selected"].toBool());
        // COM1 is not marked selected; COM3 is, since the command is sent to it.
        QVERIFY(!ports[0].toObject()["selected"].toBool());

        const Run text = radio->run({"--port", "COM3=" + pty, "ports"});
        QCOMPARE(text.code, 0);
        // In text form the selected port is marked with "* ", followed by its device and the word
        // present.
        QVERIFY2(text.out.contains(QRegularExpression(
                     "\\* COM3 +" + QRegularExpression::escape(pty) + " +present")),
                 qPrintable(text.out));
    }

    void status_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void status() {
        QFETCH(bool, json);
        auto host = startRadio();
        std::array<std::uint16_t, 6> adc{};
        host->withCore([&](sim::SimCore& core) {
            // 12.00 V supply; updateAdc works out the ADC words from it.
            core.supplyCentiVolts = 1200;
            core.updateAdc();
            core.adc[4] = 0xFFFF; // shown signed, as the ADC window does
            // Kept so the checks below can work from the words the radio reports.
            adc = core.adc;
        });
        QStringList args{"--device", QString::fromStdString(host->path()), "status"};
        if (json) args << "--json";
        const Run r = host->run(args);
        QCOMPARE(r.code, 0);
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            QCOMPARE(o["adc"].toArray().size(), 6);
            for (int c = 0; c < 6; ++c)
                QCOMPARE(o["adc"].toArray()[c].toInt(), int(std::int16_t(adc[c])));
            // Numbers, with the unit in the key: the text's 11.9xV as volts.
            QVERIFY(o["supply_volts"].isDouble());
            // supply_volts, printed with two decimals and a V, must give the same text VoltageText
            // makes from the supply word adc[1].
            QCOMPARE(QString::number(o["supply_volts"].toDouble(), 'f', 2) + 'V',
                     VoltageText(adc[1]));
            QCOMPARE(o["supply_word"].toInt(), int(adc[1]));
            // keys() comes back sorted, so this checks that these three keys, and no others, are
            // present.
            QCOMPARE(o.keys(), (QStringList{"adc", "supply_volts", "supply_word"}));
            return;
        }
        QStringList want;
        for (int c = 0; c < 6; ++c)
            want << QStringLiteral("ADC%1 %2").arg(c + 1).arg(std::int16_t(adc[c]));
        want << "Supply " + VoltageText(adc[1]);
        QCOMPARE(r.out.trimmed().split('\n'), want);
        QVERIFY(r.out.contains("ADC5 -1"));
        QVERIFY(r.out.contains("Supply 11.9")); // about 12 V
    }

    // Download to either kind of file, edit, upload to another radio.
    void downloadEditUpload_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("dat") << "list.dat";
        QTest::newRow("csv") << "list.csv";
    }
    void downloadEditUpload() {
        QFETCH(QString, file);
        const QString target = dir_.filePath(file);
        // Removed first, so a file left by an earlier row cannot make the check pass.
        QFile::remove(target);
        auto radio = startRadio();
        FrequencyTable inRadio = sampleTable();
        inRadio[7] = record(140000, "\x01XX", "ATIS"); // corrected on the way in
        putIntoSim(*radio, inRadio);

        const Run down =
            radio->run({"--device", QString::fromStdString(radio->path()), "download", target});
        QCOMPARE(down.code, 0);
        // The download's progress goes to standard error.
        QVERIFY2(down.err.contains("channel 100 of 100"), qPrintable(down.err));
        FrequencyTable expected = inRadio;
        // What the file must hold is what the radio sent after CorrectDownloadedRecord.
        for (auto& r : expected) CorrectDownloadedRecord(r);
        FrequencyTable got{};
        // The table is reset first, so channels the CSV does not fill hold the reset values.
        ResetFrequencyTable(got);
        if (file.endsWith(".dat")) {
            // A .dat file must hold exactly the corrected table's bytes.
            QCOMPARE(readFile(target), tableBytes(expected));
        } else {
            QVERIFY(ParseFrequencyCsv(readFile(target), got).ok);
            QVERIFY(sameChannels(got, expected));
        }

        // Edit: channel 3 gets another frequency.
        if (file.endsWith(".dat")) {
            expected[3].frequency = 121500;
            writeFile(target, tableBytes(expected));
        } else {
            QByteArray csv = readFile(target);
            // A row starts with its channel number counted from 1, so "\n4," finds channel 4,
            // index 3; the header keeps it from being at 0.
            const qsizetype at = csv.indexOf("\n4,");
            QVERIFY(at > 0);
            const qsizetype end = csv.indexOf('\n', at + 1);
            csv.replace(at + 1, end - at - 1,
                        QByteArray(FrequencyCsv(expected).split('\n')[4])
                            .replace("118.525", "121.500")
                            .trimmed());
            writeFile(target, csv);
            expected[3].frequency = 121500;
        }

        // A second radio with its own list: after the upload it must hold the edited list on every
        // channel.
        auto other = startRadio();
        const Run up = other->run(
            {"--device", QString::fromStdString(other->path()), "--quiet", "upload", target});
        QCOMPARE(up.code, 0);
        // --quiet leaves standard error empty on success.
        QVERIFY(up.err.isEmpty());
        QVERIFY(sameChannels(fromSim(*other), expected));
    }

    // A list that names some channels changes only those: the radio's list
    // is read first. --replace sends the others up empty.
    void partialUpload_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("named channels only") << false;
        QTest::newRow("--replace") << true;
    }
    void partialUpload() {
        QFETCH(bool, replace);
        auto radio = startRadio();
        const FrequencyTable before = sampleTable();
        putIntoSim(*radio, before);
        const QString file = path("two.csv");
        writeFile(file, "Channel,Name,Type,Frequency\r\n5,GND,,121.900\r\n9,TWR,ATIS,118.100\r\n");
        QStringList args{"--device", QString::fromStdString(radio->path()), "upload", file};
        // Options may come before the others; --replace is put first.
        if (replace) args.prepend("--replace");
        const Run r = radio->run(args);
        QCOMPARE(r.code, 0);

        FrequencyTable expected = before;
        if (replace) {
            ResetFrequencyTable(expected);
            // With --replace every channel not named becomes 118000 kHz with an empty name and
            // type.
            for (auto& rec : expected) rec = record(118000, "", "");
        }
        expected[4] = record(121900, "GND", "");
        expected[8] = record(118100, "TWR", "ATIS");
        QVERIFY(sameChannels(fromSim(*radio), expected));
        // One download of 100 channels, then the two named ones.
        QVERIFY2(r.err.contains(replace ? "channel 100 of 100" : "channel 9 (2 of 2)"),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains("line 2: channel 5 GND"), qPrintable(r.err));
        // The summary names how many channels were written and how many of the 100 were left.
        if (!replace)
            QVERIFY2(r.err.contains("Done: 2 channels written, the other 98 kept"),
                     qPrintable(r.err));
        radio->withCore([&](sim::SimCore& core) {
            // 100 commands for the download and 2 for the named channels, or just 100 writes with
            // --replace and no download.
            QCOMPARE(core.commandsReceived, std::uint64_t(replace ? 100 : 102));
        });
    }

    // An airport list: the chosen airports' rows from the first channel on,
    // the report as JSON; the radio's other channels stay.
    void uploadAirports() {
        auto radio = startRadio();
        const FrequencyTable before = sampleTable();
        putIntoSim(*radio, before);
        const QString file = path("airports.csv");
        writeFile(file, "\"id\",\"airport_ref\",\"airport_ident\",\"type\",\"description\","
                        "\"frequency_mhz\"\n"
                        "1,10,EDDF,TWR,Tower,119.9\n2,11,EDDM,ATIS,ATIS,123.130\n"
                        "3,10,EDDF,APP,Approach,140.0\n4,11,EDDM,GND,Ground,121.010\n");
        const Run r = radio->run({"--device", QString::fromStdString(radio->path()), "--json",
                                  "--first", "20", "--airports", "EDDM,EDDF", "upload", file});
        QCOMPARE(r.code, 0);
        const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonArray imported = report["imported"].toArray();
        QCOMPARE(imported.size(), 2);
        // Rows come in the order of --airports: EDDM's ATIS goes to channel 20 and EDDF's tower to
        // 21.
        QCOMPARE(imported[0].toObject()["channel"].toInt(), 20);
        // 123.130 is written as 123.125, and the import carries one note about it.
        QCOMPARE(imported[0].toObject()["frequency_mhz"].toDouble(), 123.125);
        QCOMPARE(imported[0].toObject()["notes"].toArray().size(), 1);
        // The channel name is the airport's ident; the type comes from the type column.
        QCOMPARE(imported[1].toObject()["name"].toString(), QString("EDDF"));
        const QJsonArray skipped = report["skipped"].toArray();
        QCOMPARE(skipped.size(), 2);
        QCOMPARE(skipped[0].toObject()["line"].toInt(), 5);
        QVERIFY(skipped[0].toObject()["reason"].toString().contains("8.33 kHz channel"));
        QCOMPARE(skipped[1].toObject()["reason"].toString(),
                 QString("140.000 is outside 108.000 to 136.975"));

        FrequencyTable expected = before;
        expected[19] = record(123125, "EDDM", "ATIS");
        expected[20] = record(119900, "EDDF", "TWR");
        QVERIFY(sameChannels(fromSim(*radio), expected));

        // diff: the channels where the radio differs from a file, as a
        // radio shows them (padding is no difference).
        FrequencyTable file2 = expected;
        // Index 4 is channel 5, whose radio frequency 118.700 now differs.
        file2[4].frequency = 121500;
        // An empty type is shown as "-".
        file2[9] = record(118000, "X", "");
        std::memset(file2[30].name + 4, 0, 2); // "CH30" with NULs, not blanks
        // Channel 31 differs only in its padding, so diff must not list it.
        writeFile(path("other.dat"), tableBytes(file2));
        const Run text = radio->run({"--device", QString::fromStdString(radio->path()), "--quiet",
                                     "diff", path("other.dat")});
        QCOMPARE(text.code, 0);
        // One line per differing channel, numbered from 1, with radio and file side by side.
        QCOMPARE(text.out.trimmed().split('\n'),
                 (QStringList{"Channel 5: radio 118.700 CH4 TWR, file 121.500 CH4 TWR",
                              "Channel 10: radio 119.575 CH9 TWR, file 118.000 X -"}));
        const Run json = radio->run({"--device", QString::fromStdString(radio->path()), "--quiet",
                                     "--json", "diff", path("other.dat")});
        QCOMPARE(json.code, 0);
        const QJsonArray diff = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(diff.size(), 2);
        QCOMPARE(diff[1].toObject()["channel"].toInt(), 10);
        QCOMPARE(diff[1].toObject()["radio"].toObject()["name"].toString(), QString("CH9"));
        QCOMPARE(diff[1].toObject()["file"].toObject()["frequency_mhz"].toDouble(), 118.0);
        // Frequencies are given in MHz in JSON: 118700 kHz is 118.7.
        QCOMPARE(diff[0].toObject()["radio"].toObject()["frequency_mhz"].toDouble(), 118.7);
        // Options after the file are taken too; the airport list placed as in the upload gives no
        // difference.
        const Run same = radio->run({"--device", QString::fromStdString(radio->path()), "diff",
                                     file, "--first", "20", "--airports", "EDDM,EDDF"});
        QCOMPARE(same.code, 0);
        // With nothing differing, nothing goes to standard output and the message goes to standard
        // error.
        QVERIFY(same.out.isEmpty());
        QVERIFY2(same.err.contains("The radio holds what"), qPrintable(same.err));
    }

    void flash_data() {
        QTest::addColumn<bool>("container");
        QTest::newRow("raw image") << false;
        QTest::newRow("executable with a container") << true;
    }
    void flash() {
        QFETCH(bool, container);
        // Twenty pages, 5120 bytes, with the CORBL name, the same as the unit's, so no question is
        // asked.
        const QByteArray image = rawImage(20);
        const QString file = path(container ? "program" : "image.bin");
        // Either the raw image, or 5000 filler bytes followed by a container holding it, as an
        // executable carries it.
        writeFile(file, container ? test::filler(5000, 3) + test::container(image) : image);
        // The radio starts in its bootloader, as flash needs.
        auto host = startRadio(true);
        const Run r = host->run({"--device", QString::fromStdString(host->path()), "flash",
                                 "--image", file, "--wait", "10"});
        QCOMPARE(r.code, 0);
        // Standard output holds only the fixed lines of the flash dialogue, in this order.
        QCOMPARE(
            r.out.trimmed().split('\n'),
            QStringList(
                {"This program contains software version: 2.0.01", "Application in unit: CORBL",
                 "Version: 0.0.00", "Ready to program", "Attempting chip identification",
                 "Chip ID: 40/A1/B2/1F", "Chip ID is correct", "Sending new Corbel firmware...",
                 "New Firmware is loaded.", "Finished...", "Disconnect RS232 link from device",
                 "and restart device to verify operation.", "Repeat programming if required."}));
        // The progress counts pages up to 496 here, though the image has 20.
        QVERIFY2(r.err.contains("page 496 of 496"), qPrintable(r.err));
        host->withCore([&](sim::SimCore& core) {
            // The image lands at flash offset 0x1000.
            QVERIFY(std::memcmp(core.flash.data() + 0x1000, image.constData(), image.size()) == 0);
        });
    }

    // flash --verify reads every page back; a page that did not take its
    // write gets its sector written again, at most twice.
    void flashVerify_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        // The last column is the number of times sector 1 must be erased.
        QTest::addColumn<QString>("last"); // the last line on standard output
        QTest::addColumn<int>("sector1Erases");
        const QString closing = "Repeat programming if required.";
        // A scrambled read-back of the page's second half passes without a rewrite, so sector 1 is
        // erased once.
        QTest::newRow("second half scrambled") << "scrambled" << 0 << closing << 1;
        // A page wrong once costs one repair: a second erase of sector 1.
        QTest::newRow("page wrong once") << "once" << 0 << closing << 2;
        // A page that stays wrong is repaired twice, three erases in all, then the run fails with
        // exit 1 and names the page.
        QTest::newRow("page wrong for ever")
            << "always" << 1
            << "Verify failed at 0x001300: 1 byte differs after 2 repairs. The unit's software is "
               "not the image that was sent."
            << 3;
    }
    void flashVerify() {
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(QString, last);
        QFETCH(int, sector1Erases);
        const QByteArray image = rawImage(20);
        const QString file = path("verified.bin");
        writeFile(file, image);
        auto host = startRadio(true);
        host->withCore([&](sim::SimCore& core) {
            core.faults.readTailScrambled = fault == "scrambled";
            // Both fault rows put a stuck bit in the page at 0x1300; stuckBitAlways decides
            // whether a rewrite clears it.
            if (fault != "scrambled") core.faults.stuckBitPage = 0x1300;
            core.faults.stuckBitAlways = fault == "always";
        });
        const Run r = host->run({"--device", QString::fromStdString(host->path()), "flash",
                                 "--verify", "--image", file, "--wait", "10"});
        QCOMPARE(r.code, code);
        const QStringList out = r.out.trimmed().split('\n');
        QCOMPARE(out.last(), last);
        QVERIFY2(r.err.contains("verify page "), qPrintable(r.err));
        if (code == 0) {
            // On success the two lines after "Sending new Corbel firmware..." are the verified
            // page count and then the loaded message.
            QCOMPARE(out.mid(out.indexOf("Sending new Corbel firmware...") + 1, 2),
                     (QStringList{"Verified: 20 pages", "New Firmware is loaded."}));
            QVERIFY2(r.err.contains("verify page 20 of 20"), qPrintable(r.err));
        } else {
            // A failed verify must not report the firmware as loaded.
            QVERIFY(!r.out.contains("New Firmware is loaded."));
        }
        host->withCore([&](sim::SimCore& core) {
            QCOMPARE(int(core.sectorErases[1]), sector1Erases);
            // Sector 2 is erased once in every row: a repair rewrites only the sector of the wrong
            // page.
            QCOMPARE(int(core.sectorErases[2]), 1);
            if (code == 0)
                QVERIFY(std::memcmp(core.flash.data() + 0x1000, image.constData(), image.size()) ==
                        0);
        });
    }

    // corbel-cli verify: read only, whatever the unit holds.
    void verifyCommand_data() {
        QTest::addColumn<bool>("differ");
        QTest::addColumn<bool>("json");
        QTest::newRow("matching unit, text") << false << false;
        QTest::newRow("matching unit, json") << false << true;
        QTest::newRow("differing unit, text") << true << false;
        QTest::newRow("differing unit, json") << true << true;
    }
    void verifyCommand() {
        QFETCH(bool, differ);
        QFETCH(bool, json);
        const QByteArray image = rawImage(20);
        const QString file = path("held.bin");
        writeFile(file, image);
        auto host = startRadio(true);
        host->withCore([&](sim::SimCore& core) {
            // The unit already holds the image at 0x1000.
            std::memcpy(core.flash.data() + 0x1000, image.constData(), image.size());
            if (differ) {
                // One bit of a byte in page 0x1300 and two bits of one byte in page 0x1A00: two
                // differing pages, the first with 1 differing byte.
                core.flash[0x1300 + 7] ^= 0x80;
                core.flash[0x1A00 + 250] ^= 0x03;
            }
        });
        QStringList args{
            "--device", QString::fromStdString(host->path()), "verify", "--image", file, "--wait",
            "10"};
        if (json) args << "--json";
        const Run r = host->run(args);
        // Exit 1 when the unit holds something else, 0 when it matches.
        QCOMPARE(r.code, differ ? 1 : 0);
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            QCOMPARE(o["matches"].toBool(), !differ);
            QCOMPARE(o["pages"].toInt(), 20);
            const QJsonArray d = o["differing"].toArray();
            QCOMPARE(d.size(), differ ? 2 : 0);
            if (differ) {
                // differing lists the page addresses in ascending order.
                QCOMPARE(d[0].toInt(), 0x1300);
                QCOMPARE(d[1].toInt(), 0x1A00);
            }
        } else {
            QCOMPARE(r.out.trimmed().split('\n').last(),
                     differ ? QStringLiteral("The unit does not hold this image: 2 of 20 pages "
                                             "differ, the first at 0x001300 (1 byte differs).")
                            : QStringLiteral("The unit holds this image."));
        }
        QVERIFY2(r.err.contains("verify page 20 of 20"), qPrintable(r.err));
        host->withCore([&](sim::SimCore& core) {
            // verify only reads: no sector erased and no page written.
            QCOMPARE(core.sectorsErased, std::uint64_t(0));
            QCOMPARE(core.pagesWritten, std::uint64_t(0));
            QCOMPARE(core.pagesRead, std::uint64_t(1 + 20)); // the unit's information, the pages
        });
    }

    void capture_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("queued"); // broadcasts sent before the port was opened
        QTest::newRow("png") << "screen.png" << 0;
        QTest::newRow("bmp") << "screen.bmp" << 0;
        QTest::newRow("broadcasts waiting at open") << "waiting.bmp" << 3;
    }
    void capture() {
        QFETCH(QString, file);
        QFETCH(int, queued);
        auto host = startRadio();
        // Each broadcast is already sent before the port is opened, so the program finds it
        // waiting.
        for (int i = 0; i < queued; ++i)
            host->withCore([](sim::SimCore& core) { core.sendBroadcast(); });
        // Each waiting broadcast is 44 bytes long.
        QCOMPARE(host->loop.pending(), 44 * queued); // waiting for the program
        std::array<std::uint8_t, CaptureBytes> buffer{};
        host->withCore([&](sim::SimCore& core) {
            core.activeKHz = 124800;
            core.updateAdc();
            core.renderScreen(buffer.data()); // 919 bytes; the last stays 0
        });
        QImage want;
        // The expected picture is drawn from the same screen bytes the radio sends.
        DrawCapture(buffer, want);
        const Run r = host->run(
            {"--device", QString::fromStdString(host->path()), "capture", dir_.filePath(file)});
        QCOMPARE(r.code, 0);
        const QByteArray bytes = readFile(dir_.filePath(file));
        if (file.endsWith(".bmp")) {
            // A BMP file must equal EncodeBmp's bytes; a PNG is compared only as the decoded
            // picture below.
            const std::vector<std::uint8_t> bmp = EncodeBmp(want);
            QCOMPARE(bytes,
                     QByteArray(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size())));
        }
        const QImage got = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        // Both formats decode to a 228 by 128 picture equal to the expected one.
        QCOMPARE(got.size(), QSize(228, 128));
        QCOMPARE(got, want.convertToFormat(QImage::Format_RGB32));
    }

    void scan() {
        auto host = startRadio();
        const QString file = path("scan.csv");
        const Run r = host->run(
            {"--device", QString::fromStdString(host->path()), "--quiet", "--json", "scan", file});
        QVERIFY2(r.code == 0, qPrintable(QString("exit %1: %2").arg(r.code).arg(r.err)));
        // The CSV is read as Latin-1 and split on CR LF.
        const QStringList lines = QString::fromLatin1(readFile(file)).trimmed().split("\r\n");
        // A header and 760 rows: 118.000 to 136.975 MHz in 25 kHz steps is (136975 - 118000) / 25
        // + 1 = 760 frequencies.
        QCOMPARE(lines.size(), 761);
        QCOMPARE(lines[0], QStringLiteral("Frequency,Level"));
        // The simulator's receiverLevel gives the level each row must hold.
        QCOMPARE(lines[1],
                 QStringLiteral("118.000,%1").arg(sim::SimCore::receiverLevel(118000, 0)));
        QCOMPARE(lines[760],
                 QStringLiteral("136.975,%1").arg(sim::SimCore::receiverLevel(136975, 0)));
        const QJsonArray json = QJsonDocument::fromJson(r.out.toUtf8())["scan"].toArray();
        QCOMPARE(json.size(), 760);
        // Every 37th frequency is checked, so steps across the whole band are sampled.
        for (int i = 0; i < 760; i += 37) {
            const int khz = 118000 + 25 * i;
            // In MHz, as the CSV file has it.
            const double mhz = json[i].toObject()["frequency_mhz"].toDouble();
            // JSON gives frequency_mhz exactly khz / 1000, and printed with three decimals it
            // matches the CSV's text.
            QCOMPARE(mhz, khz / 1000.0);
            QCOMPARE(QString::number(mhz, 'f', 3), lines[i + 1].section(',', 0, 0));
            QCOMPARE(json[i].toObject()["level"].toInt(), sim::SimCore::receiverLevel(khz, 0));
            QCOMPARE(lines[i + 1].section(',', 1).toInt(), sim::SimCore::receiverLevel(khz, 0));
        }
    }

    void silentRadio_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("status") << QStringList{"status"};
        QTest::newRow("download") << QStringList{"download", "silent.csv"};
        QTest::newRow("upload") << QStringList{"upload", "good.dat"};
        QTest::newRow("capture") << QStringList{"capture", "silent.png"};
        QTest::newRow("scan") << QStringList{"scan", "silent-scan.csv"};
        // flash and verify name no --image; --wait 1 keeps them from waiting long for the
        // bootloader.
        QTest::newRow("flash") << QStringList{"flash", "--wait", "1"};
        QTest::newRow("verify") << QStringList{"verify", "--wait", "1"};
    }
    void silentRadio() {
        QFETCH(QStringList, args);
        // The upload row needs a valid file; only a silent radio may stop it.
        writeFile(path("good.dat"), tableBytes(sampleTable()));
        auto host = startRadio();
        host->withCore([](sim::SimCore& core) { core.faults.silent = true; });
        for (QString& a : args) {
            // Arguments with a dot are files and are placed in the temporary folder.
            if (a.contains('.')) a = dir_.filePath(a);
        }
        const Run r =
            host->run(QStringList{"--device", QString::fromStdString(host->path())} + args);
        // A radio that never answers ends every command with exit 1.
        QCOMPARE(r.code, 1);
        for (const QString& a : args) {
            // The output files, named "silent", must not exist: a failed command leaves no
            // half-made file.
            if (a.contains("silent")) QVERIFY(!QFile::exists(a)); // nothing half-made
        }
    }

    void badInputSendsNothing_data() {
        // An argument starting with '@' is a file in the temporary folder; the message must appear
        // on standard error or standard output.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << QStringList{"upload", "@missing.dat"} << "File not found";
        // short.dat has 1990 bytes and long.dat 2001: anything but 2000 is refused.
        QTest::newRow("short file")
            << QStringList{"upload", "@short.dat"} << "a frequency database is 2000 bytes";
        QTest::newRow("long file")
            << QStringList{"upload", "@long.dat"} << "a frequency database is 2000 bytes";
        // Inputs that could block or never end are refused at once.
        QTest::newRow("FIFO as .csv")
            << QStringList{"upload", "@pipe.csv"} << "is a FIFO, not a file";
        QTest::newRow("FIFO as .dat")
            << QStringList{"upload", "@pipe.dat"} << "is a FIFO, not a file";
        QTest::newRow("endless .dat")
            << QStringList{"upload", "@zero.dat"} << "is a device, not a file";
        // huge.csv is 16 MiB and one byte, just over the limit.
        QTest::newRow("CSV over the limit")
            << QStringList{"upload", "@huge.csv"} << "larger than a frequency list can be";
        QTest::newRow("directory as .csv")
            << QStringList{"upload", "@dir.csv"} << "is a directory, not a file";
        QTest::newRow("directory as .dat")
            << QStringList{"upload", "@dir.dat"} << "is a directory, not a file";
        QTest::newRow("FIFO as image")
            << QStringList{"flash", "--image", "@pipe.bin"} << "is a FIFO, not a file";
        QTest::newRow("endless image")
            << QStringList{"flash", "--image", "@zero.bin"} << "is a device, not a file";
        // The container's length field is -1, 0, or the right 1024 bytes for four pages with the
        // file cut off after 500 bytes of container.
        QTest::newRow("container of length -1") << QStringList{"flash", "--image", "@minus.exe"}
                                                << "is damaged (length -1). Nothing was written.";
        QTest::newRow("container of length 0")
            << QStringList{"flash", "--image", "@zero-length.exe"} << "is damaged (length 0).";
        QTest::newRow("cut-off container")
            << QStringList{"flash", "--image", "@cut.exe"} << "is damaged (length 1024).";
        // A download's target is checked before the port is opened.
        QTest::newRow("download onto a directory")
            << QStringList{"download", "@dir.dat"} << "is a directory, not a file";
        QTest::newRow("download onto a device link")
            << QStringList{"download", "@null.dat"} << "is a device, not a file";
        // 300 characters make one name that is too long.
        QTest::newRow("download name too long")
            << QStringList{"download", "@" + QString(300, 'n') + ".dat"} << "Invalid filename";
        QTest::newRow("bad CSV") << QStringList{"upload", "@bad.csv"} << "line 3";
        QTest::newRow("other extension") << QStringList{"upload", "@list.txt"} << ".dat or .csv";
        QTest::newRow("no such folder")
            << QStringList{"download", "@none/list.dat"} << "cannot write";
        QTest::newRow("picture type") << QStringList{"capture", "@screen.jpg"} << ".png or .bmp";
        QTest::newRow("image too large") << QStringList{"flash", "--image", "@big.bin"} << "larger";
        // plain.exe holds no container; the empty message matches any text, so only exit 2 and
        // nothing sent are checked.
        QTest::newRow("no container") << QStringList{"flash", "--image", "@plain.exe"} << "";
        QTest::newRow("verify, image too large")
            << QStringList{"verify", "--image", "@big.bin"} << "larger";
        // Channel index 11 at 140010 kHz is channel 12.
        QTest::newRow("a channel the radio would change")
            << QStringList{"upload", "@outofband.dat"}
            << "Channel 12: 140.010 is outside 108.000 to 136.975. Nothing was sent.";
    }
    void badInputSendsNothing() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        writeFile(path("short.dat"), QByteArray(1990, '\0'));
        QByteArray csv = FrequencyCsv(sampleTable());
        // 118.175 is sampleTable's channel 2, now put off the raster.
        csv.replace("118.175", "118.170"); // channel 2 off the raster
        writeFile(path("bad.csv"), csv);
        writeFile(path("list.txt"), tableBytes(sampleTable()));
        FrequencyTable outOfBand = sampleTable();
        outOfBand[11].frequency = 140010;
        writeFile(path("outofband.dat"), tableBytes(outOfBand));
        // 0x20001 bytes, one more than 128 KiB, is refused as larger.
        writeFile(path("big.bin"), QByteArray(0x20001, '\x11'));
        writeFile(path("plain.exe"), test::filler(0x30000, 9));
        writeFile(path("long.dat"), tableBytes(sampleTable()) + "x");
        // Made only once: the file stays in the shared folder for later rows.
        if (!QFileInfo::exists(path("huge.csv"))) // 16 MiB: once
            writeFile(path("huge.csv"), QByteArray(16 * 1024 * 1024 + 1, ' '));
        writeFile(path("minus.exe"), test::filler(5000, 3) + test::container(rawImage(4), -1));
        writeFile(path("zero-length.exe"), test::filler(5000, 3) + test::container(rawImage(4), 0));
        writeFile(path("cut.exe"), test::filler(5000, 3) + test::container(rawImage(4)).left(500));
        // mkfifo fails on a name that exists, so a FIFO is made only when it is not already there.
        for (const char* fifo : {"pipe.csv", "pipe.dat", "pipe.bin"})
            if (!QFileInfo::exists(path(fifo)))
                QCOMPARE(::mkfifo(QFile::encodeName(path(fifo)), 0600), 0);
        // The links point at /dev/zero and /dev/null; making them again for a later row fails and
        // changes nothing.
        for (const char* zero : {"zero.dat", "zero.bin"}) QFile::link("/dev/zero", path(zero));
        QFile::link("/dev/null", path("null.dat"));
        QDir(dir_.path()).mkpath("dir.csv");
        QDir(dir_.path()).mkpath("dir.dat");
        for (QString& a : args) {
            if (a.startsWith('@')) a = dir_.filePath(a.mid(1));
        }
        // flash and verify rows start the radio in its bootloader, so only the file check can stop
        // them.
        auto host = startRadio(args.contains("flash") || args.contains("verify"));
        const Run r =
            host->run(QStringList{"--device", QString::fromStdString(host->path())} + args);
        // Bad input ends with exit 2, and not a byte reaches the radio.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message) || r.out.contains(message), qPrintable(r.err + r.out));
        QCOMPARE(host->bytesReceived(), std::uint64_t(0));
    }

    // Arguments are checked before anything else: exit 2, nothing sent.
    void badArguments_data() {
        QTest::addColumn<QStringList>("args");
        // These run corbel-cli as a process against the simulator, so its own argument handling
        // and exit code are tested.
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--fast", "status"} << "unknown option";
        QTest::newRow("missing argument") << QStringList{"download"} << "download: FILE missing";
        QTest::newRow("extra argument")
            << QStringList{"status", "@x.csv"} << "status: unexpected argument: ";
        QTest::newRow("unknown command") << QStringList{"reboot"} << "unknown command: reboot";
        QTest::newRow("no command") << QStringList{"--quiet"} << "no command given";
        QTest::newRow("bad wait") << QStringList{"flash", "--wait", "soon"} << "--wait";
        // 101 is past the last channel; the check happens before the file is read.
        QTest::newRow("bad first channel")
            << QStringList{"upload", "--first", "101", "@bad.csv"} << "--first";
    }
    void badArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        for (QString& a : args) {
            if (a.startsWith('@')) a = dir_.filePath(a.mid(1));
        }
        auto host = startSim();
        const Run r =
            runProcess(QStringList{"--device", QString::fromStdString(host->path())} + args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err + r.out));
        // A short pause so that bytes the process might have sent reach the simulator before they
        // are counted.
        QThread::msleep(50);
        QCOMPARE(host->bytesReceived(), std::uint64_t(0));
    }

    void missingDevice() {
        const Run r = runProcess({"--device", path("no-such-tty"), "status"});
        // A device that does not exist ends with exit 3.
        QCOMPARE(r.code, 3);
        // The window's explanation, not a bare error code.
        QVERIFY2(r.err.startsWith("corbel-cli: There is no device " + path("no-such-tty") +
                                  "; is the adapter plugged in? "),
                 qPrintable(r.err));
        const Run mapped =
            runProcess({"--port", "COM9=" + path("no-such-tty"), "download", path("x.dat")});
        QCOMPARE(mapped.code, 3);
        QVERIFY(!QFile::exists(path("x.dat")));
    }

    // A port in use by another corbel-cli: the second one is refused and
    // names the holder.
    void busyPortNamesTheHolder_data() {
        QTest::addColumn<bool>("byCom");
        QTest::newRow("--device") << false;
        QTest::newRow("--port COM1=DEVICE") << true;
    }
    void busyPortNamesTheHolder() {
        QFETCH(bool, byCom);
        auto host = startSim();
        const QString device = QString::fromStdString(host->path());
        QProcess holder;
        // --wait 0 waits for the bootloader without end, holding the port open meanwhile.
        holder.start(QStringLiteral(CORBEL_CLI_PATH), {"--device", device, "flash", "--wait", "0"});
        QVERIFY(holder.waitForStarted());
        QByteArray said;
        // Said once the port is open.
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardError()).contains("Switch the"),
                                 20000);
        const Run r = runProcess(byCom ? QStringList{"--port", "COM1=" + device, "status"}
                                       : QStringList{"--device", device, "status"});
        const qint64 pid = holder.processId();
        // The holder is stopped before the comparison, so it ends even when the check fails.
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(r.code, 3);
        // The message names the port, as COM1 with its device in brackets when given by name, and
        // the holder's process id.
        QCOMPARE(r.err, QString("corbel-cli: %1 is in use by corbel-cli (process %2).\n")
                            .arg(byCom ? "COM1 (" + device + ")" : device)
                            .arg(pid));
    }

    // corbel-cli doctor: the check list, exit 0 only when the radio is heard
    // and nothing stands in the way.
    void doctor_data() {
        QTest::addColumn<QString>("radio"); // "broadcasting", "silent", "none"
        QTest::addColumn<int>("code");
        // %1 in the expected line is replaced by the device used.
        QTest::addColumn<QString>("line"); // %1: the device
        QTest::newRow("radio heard")
            << "broadcasting" << 0 << "[ ok ] radio heard: a status broadcast came within 2 s";
        QTest::newRow("silent radio")
            << "silent" << 1
            << "[FAIL] radio heard: no status broadcast within 2 s: is the radio switched on and "
               "connected to its RS232 port 1?";
        QTest::newRow("no device")
            << "none" << 1 << "[FAIL] device present: no device %1; is the adapter plugged in? ";
    }
    void doctor() {
        QFETCH(QString, radio);
        QFETCH(int, code);
        QFETCH(QString, line);
        sim::HostConfig config;
        config.baud = 0;
        // A broadcasting radio sends a status every 100 ms; the silent one never does.
        config.broadcastMs = radio == "broadcasting" ? 100 : 0;
        sim::SimHost host(config);
        // With no radio the device is a path that does not exist and the simulator is not started.
        const QString device =
            radio == "none" ? path("no-such-tty") : QString::fromStdString(host.start());
        const Run r = runProcess({"--port", "COM3=" + device, "doctor"});
        QCOMPARE(r.code, code);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Ten lines: the heading, the checks and the summary.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.first(), "Checks for COM3 (" + device + "):");
        QVERIFY2(r.out.contains(line.replace("%1", device)), qPrintable(r.out));
        QCOMPARE(lines.last(),
                 code == 0
                     ? "Nothing stands in the way: the radio is heard on COM3 (" + device + ")."
                     : QString("1 problem (FAIL) stands in the way."));
        // doctor writes its whole report to standard output.
        QVERIFY(r.err.isEmpty());
    }

    // An unplugged adapter ends every wait at once, whatever it waited for.
    void hangUpEndsTheWait_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("bootloader");
        // When this is 0 the hang-up comes after 50 pumps instead.
        QTest::addColumn<int>("bytesFirst"); // the radio got this many before the hang-up
        QTest::newRow("status, still asking")
            << QStringList{"status", "--wait", "60"} << true << false << 8;
        // The radio must have received 50 bytes before the line is lost.
        QTest::newRow("download") << QStringList{"download", "@lost.dat"} << false << false
                                  << 10 * 5;
        QTest::newRow("flash, waiting for ever for the bootloader")
            << QStringList{"flash", "--wait", "0"} << false << false << 0;
        // The image has 100 pages; the line is lost once 789 bytes have reached the radio.
        QTest::newRow("flash, writing pages")
            << QStringList{"flash", "--image", "@long.bin"} << false << true << 3 * 263;
        QTest::newRow("capture") << QStringList{"capture", "@lost.png"} << true << false << 4;
    }
    void hangUpEndsTheWait() {
        QFETCH(QStringList, args);
        QFETCH(bool, silent);
        QFETCH(bool, bootloader);
        QFETCH(int, bytesFirst);
        writeFile(path("long.bin"), rawImage(100));
        for (QString& a : args) {
            if (a.startsWith('@')) a = dir_.filePath(a.mid(1));
        }
        // The flash row of the bootloader kind has a radio in its bootloader; the other flash row
        // waits for one that never comes.
        auto host = startRadio(bootloader);
        host->withCore([&](sim::SimCore& core) { core.faults.silent = silent; });
        long lostAt = -1;
        host->atPump = [&] {
            // The line is lost only once, and only while a command's session exists.
            if (lostAt >= 0 || !host->session()) return;
            if (bytesFirst > 0 ? host->bytesReceived() < std::uint64_t(bytesFirst)
                               : host->loop.pumps < 50) // a second into the wait
                return;
            lostAt = host->loop.pumps;
            // Tells the running session its line is gone, as an unplugged adapter would.
            host->session()->lineLost();
        };
        const Run r =
            host->run(QStringList{"--device", QString::fromStdString(host->path())} + args);
        // Exit 1, and the message says the port was lost.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("the port was lost"), qPrintable(r.err));
        QVERIFY(lostAt >= 0);
        // Not the wait's own end (60 s, for ever, a full transfer): within
        // 10 s of ticks.
        QVERIFY2(host->loop.pumps - lostAt < 500,
                 qPrintable(QString::number(host->loop.pumps - lostAt)));
        for (const QString& a : args) {
            // The targets named "lost" must not exist after the hang-up.
            if (a.contains("lost")) QVERIFY(!QFile::exists(a));
        }
    }

    // On the real line: the port watch notices the hang-up and ends the
    // transfer.
    void hangUpOnTheLine() {
        // 9600 baud, so the download takes long enough to be cut.
        auto host = startSim(9600);
        QElapsedTimer sinceHangUp;
        const Run r = runProcess({"--device", QString::fromStdString(host->path()), "download",
                                  path("lost-on-line.dat")},
                                 [&](QProcess&) {
                                     // The line is hung up once 50 bytes have reached the
                                     // simulator, and the time is taken from then.
                                     QVERIFY(host->waitBytesReceived(50, std::chrono::seconds(20)));
                                     host->hangUp();
                                     sinceHangUp.start();
                                 });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("the port was lost"), qPrintable(r.err));
        // The process must end within 10 s of the hang-up.
        QVERIFY2(sinceHangUp.elapsed() < 10000, qPrintable(QString::number(sinceHangUp.elapsed())));
        QVERIFY(!QFile::exists(path("lost-on-line.dat")));
    }

    // --help and --version print and end without a display; a command's
    // help shows the options that command takes, and no others.
    void helpAndVersion_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("notShown");
        // The path of the program with the window, checked for its own --help and --version.
        const QString window = QStringLiteral(CORBEL_PATH);
        const QString cli = QStringLiteral(CORBEL_CLI_PATH);
        QTest::newRow("corbel --help")
            << window << QStringList{"--help"}
            << QStringList{"usage: corbel [--port COMn=DEVICE]", "--trace FILE", "FILE.csv",
                           "corbel-cli --help"}
            << QStringList{};
        QTest::newRow("corbel --version")
            << window << QStringList{"--version"} << QStringList{"corbel " CORBEL_VERSION "\n"}
            << QStringList{};
        QTest::newRow("corbel-cli --version")
            << cli << QStringList{"--version"} << QStringList{"corbel-cli " CORBEL_VERSION "\n"}
            << QStringList{};
        QTest::newRow("corbel-cli --help") << cli << QStringList{"--help"}
                                           << QStringList{"corbel-cli COMMAND --help",
                                                          "\n  ports ",
                                                          "\n  download FILE ",
                                                          "\n  flash ",
                                                          "\n  scan FILE ",
                                                          "--replace",
                                                          "4 declined (flash)"}
                                           << QStringList{};
        QTest::newRow("download --help")
            << cli << QStringList{"download", "--help"}
            << QStringList{"usage: corbel-cli [options] download FILE\n", "--device DEVICE",
                           "--trace FILE", "--quiet"}
            << QStringList{"--replace", "--image", "--json", "upload"};
        QTest::newRow("upload -h") << cli << QStringList{"-h", "upload"}
                                   << QStringList{"usage: corbel-cli [options] upload FILE\n",
                                                  "--replace", "--airports LIST", "--json"}
                                   << QStringList{"--image", "--wait"};
        QTest::newRow("flash --help")
            << cli << QStringList{"flash", "--help"}
            << QStringList{"--image FILE", "--yes", "--verify", "Exit 4", "--wait SECONDS"}
            << QStringList{"--replace", "keep asking"};
        QTest::newRow("ports --help")
            << cli << QStringList{"ports", "--help"} << QStringList{"--json"}
            << QStringList{"--device", "--trace", "--port"};
    }
    void helpAndVersion() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, notShown);
        // Neither program may open a window or print an error for these.
        const Run r = runProcess(args, {}, program);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        for (const QString& text : shown)
            QVERIFY2(r.out.contains(text), qPrintable(text + ":\n" + r.out));
        for (const QString& text : notShown)
            QVERIFY2(!r.out.contains(text), qPrintable(text + ":\n" + r.out));
    }

    // With --json an error is one JSON object on standard error, with the
    // exit code the run ends with; nothing goes to standard output.
    void jsonErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error"); // how the error text starts
        QTest::newRow("missing argument")
            << QStringList{"download"} << 2 << "download: FILE missing";
        QTest::newRow("unknown option")
            << QStringList{"--fast", "status"} << 2 << "unknown option: --fast";
        QTest::newRow("missing device")
            << QStringList{"--device", "@no-such-tty", "status"} << 3 << "There is no device ";
        QTest::newRow("silent radio")
            << QStringList{"--device", "@sim", "status"} << 1 << "no status reply from the radio";
        QTest::newRow("bad file") << QStringList{"--device", "@sim", "upload", "@short.dat"} << 2
                                  << "@short.dat: a frequency database is 2000 bytes";
    }
    void jsonErrors() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, error);
        // Ten bytes, too short for a database.
        writeFile(path("short.dat"), QByteArray(10, '\0'));
        auto host = startSim();
        // The simulator never answers, so status fails with exit 1.
        host->withCore([](sim::SimCore& core) { core.faults.silent = true; });
        // "@sim" becomes the simulator's device; any other '@' name becomes a file in the
        // temporary folder.
        const auto place = [&](const QString& a) {
            if (a == "@sim") return QString::fromStdString(host->path());
            return a.startsWith('@') ? dir_.filePath(a.mid(1)) : a;
        };
        for (QString& a : args) a = place(a);
        // The part before the first ':' is placed and the rest is kept: "@short.dat: a frequency
        // database is 2000 bytes" becomes the full path followed by ": a frequency database is
        // 2000 bytes".
        error = place(error.section(':', 0, 0)) +
                (error.contains(':') ? ':' + error.section(':', 1) : QString());
        const Run r = runProcess(QStringList{"--json"} + args);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QString());
        // The error is one line on standard error.
        QCOMPARE(r.err.count('\n'), 1);
        QJsonParseError parse{};
        const QJsonObject o = QJsonDocument::fromJson(r.err.toUtf8(), &parse).object();
        QVERIFY2(parse.error == QJsonParseError::NoError, qPrintable(r.err));
        // The object has the keys error and exit, and no others.
        QCOMPARE(o.keys(), (QStringList{"error", "exit"}));
        QVERIFY2(o["error"].toString().startsWith(error), qPrintable(r.err));
        QCOMPARE(o["exit"].toInt(), code);
    }

    // A flash declined at the question ends with 4 and writes nothing.
    void declinedFlash() {
        const QString file = path("other.bin");
        // The image carries the name OTHER while the unit holds CORBL, so the flash asks before
        // writing.
        writeFile(file, rawImage(4, "OTHER"));
        auto host = startRadio(true);
        // Without --yes the question is answered no.
        const Run r = host->run({"--device", QString::fromStdString(host->path()), "flash",
                                 "--image", file, "--wait", "10"});
        // A declined flash ends with exit 4.
        QCOMPARE(r.code, 4);
        QVERIFY2(r.out.contains("The unit holds CORBL, this program carries OTHER. Write it "
                                "anyway? No (give --yes to write it)"),
                 qPrintable(r.out));
        QVERIFY2(r.err.contains("corbel-cli: declined; nothing was written"), qPrintable(r.err));
        host->withCore([&](sim::SimCore& core) {
            // Nothing was erased or written.
            QCOMPARE(core.sectorsErased, std::uint64_t(0));
            QCOMPARE(core.pagesWritten, std::uint64_t(0));
        });
    }

    // A failed channel is named as the progress showed it, counted from 1.
    void dataLinkFailNamesTheShownChannel() {
        auto host = startRadio();
        // The simulator stops answering at channel 40.
        host->withCore([](sim::SimCore& core) { core.faults.stopAtChannel = 40; });
        const Run r = host->run(
            {"--device", QString::fromStdString(host->path()), "download", path("fail.dat")});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.err.trimmed().split('\n');
        // The last progress line and the failure both name channel 41.
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"channel 41 of 100", "Data link fail (channel 41)"}));
        // A failed download leaves no file.
        QVERIFY(!QFile::exists(path("fail.dat")));
    }

    // The rate the bar shows is what crossed the line: at 9600 baud never
    // more than the 960 bytes a second it carries (a loaded machine only
    // makes it less), and every message starts a line of its own.
    void terminalFlashRates() {
        const QString file = path("eight.bin");
        writeFile(file, rawImage(8));
        // 9600 baud, with the simulator started in its bootloader.
        auto host = startSim(9600, true);
        const Run r = onTerminal({"--device", QString::fromStdString(host->path()), "flash",
                                  "--image", file, "--wait", "20"});
        QCOMPARE(r.code, 0);
        // The progress bar is redrawn from the line's start with '\r'; 30 '#' mark a full bar.
        QVERIFY2(r.err.contains("\r[##############################] page 496 of 496"),
                 qPrintable(r.err));
        QList<int> rates;
        // Every rate the bar showed is collected.
        QRegularExpressionMatchIterator it =
            QRegularExpression("(\\d+) bytes/s").globalMatch(r.err);
        while (it.hasNext()) rates << it.next().captured(1).toInt();
        QVERIFY2(!rates.isEmpty(), qPrintable(r.err));
        // 960 bytes a second is 9600 baud at 10 bits a byte.
        for (const int rate : rates) QVERIFY2(rate <= 960, qPrintable(QString::number(rate)));
        // After a bar, the next thing on the terminal is a redraw or a new line.
        for (qsizetype at = r.err.indexOf("\x1b[K"); at >= 0;
             at = r.err.indexOf("\x1b[K", at + 1)) {
            // "\x1b[K" clears the rest of the line; it is three characters long, so the one after
            // it is at at + 3.
            const QChar next = at + 3 < r.err.size() ? r.err[at + 3] : QChar();
            QVERIFY2(next == '\r' || next == '\n', qPrintable(r.err.mid(at - 60, 120)));
        }
        // The message after the bar starts a line of its own.
        QVERIFY(r.err.contains("\nNew Firmware is loaded.\n"));
    }

    // Ctrl-C in an upload ends after the channel in progress.
    void interruptedUpload() {
        auto host = startSim(9600);
        const QString file = path("up.dat");
        writeFile(file, tableBytes(sampleTable()));
        const Run r = runProcess(
            {"--device", QString::fromStdString(host->path()), "upload", file}, [&](QProcess& p) {
                // Some channels into the upload (27 bytes each).
                QTRY_VERIFY_WITH_TIMEOUT(host->bytesReceived() >= 10 * 21, 10000);
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
            });
        // An interrupted run ends with exit 130.
        QCOMPARE(r.code, 130);
        const QRegularExpressionMatch m =
            QRegularExpression("interrupted after channel (\\d+)").match(r.err);
        QVERIFY2(m.hasMatch(), qPrintable(r.err));
        const int last = m.captured(1).toInt(); // channels count from 1
        // The interrupt came after channel 10 and before the end of the list.
        QVERIFY(last >= 10 && last < 100);
        // Channels up to the last one are written, whole; no later one.
        const FrequencyTable got = fromSim(*host);
        const FrequencyTable sent = sampleTable();
        for (int n = 0; n < ChannelCount; ++n)
            QCOMPARE(got[n].frequency, n < last ? sent[n].frequency : 118000);
    }

    // Ctrl-C during the flash write asks for a second one.
    void interruptedFlash() {
        auto host = startSim(9600, true);
        const QString file = path("long.bin");
        writeFile(file, rawImage(100));
        int pagesAtFirst = 0;
        const Run r = runProcess(
            {"--device", QString::fromStdString(host->path()), "flash", "--image", file},
            [&](QProcess& p) {
                // Waits until the page writes have begun before the first Ctrl-C.
                QTRY_VERIFY_WITH_TIMEOUT(host->bytesReceived() > 6 + 5 + 1 + 2 + 2 * 263, 15000);
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                QTest::qWait(600);
                // 600 ms after the first Ctrl-C the program is still running: one Ctrl-C does not
                // stop a flash write.
                QCOMPARE(p.state(), QProcess::Running);
                // The pages written so far, recorded before the second Ctrl-C.
                host->withCore([&](sim::SimCore& core) { pagesAtFirst = int(core.pagesWritten); });
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
            });
        QCOMPARE(r.code, 130);
        QVERIFY2(r.err.contains("Press Ctrl-C again"), qPrintable(r.err));
        // The message says the unit's software was partly written.
        QVERIFY(r.err.contains("partly written"));
        std::uint64_t pages = 0;
        host->withCore([&](sim::SimCore& core) { pages = core.pagesWritten; });
        // At least two pages were written when the first Ctrl-C came.
        QVERIFY(pagesAtFirst >= 2);
        // Fewer than all 100 pages were written: the run stopped.
        QVERIFY(pages < 100); // stopped, not finished
        QVERIFY(!r.out.contains("New Firmware is loaded."));
    }
};

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
