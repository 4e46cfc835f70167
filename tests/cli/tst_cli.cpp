// corbel-cli run as a separate process against the simulator on a
// pseudo-terminal: every subcommand's main path, a silent radio, bad files
// (nothing sent) and a missing device, and Ctrl-C.

#include <csignal>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/channel.h"
#include "freqlist/csv.h"
#include "freqlist/freqtable.h"
#include "service/capturepicture.h"
#include "service/voltagetext.h"
#include "sim/host.h"
#include "tests/support/containerfile.h"

using namespace corbel;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs corbel-cli; `during` may act on the running process (Ctrl-C).
Run cli(const QStringList& args, const std::function<void(QProcess&)>& during = {}) {
    QProcess p;
    p.start(QStringLiteral(CORBEL_CLI_PATH), args);
    if (!p.waitForStarted()) return {};
    if (during) during(p);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    Run r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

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
    FrequencyTable t{};
    for (int n = 0; n < ChannelCount; ++n) {
        const QByteArray name = "CH" + QByteArray::number(n);
        t[static_cast<std::size_t>(n)] = record(118000 + 175 * n, name.constData(), "TWR");
    }
    return t;
}

void putIntoSim(sim::SimHost& host, const FrequencyTable& table) {
    host.withCore([&](sim::SimCore& core) {
        for (int n = 0; n < ChannelCount; ++n)
            std::memcpy(core.channels[n].data(), &table[static_cast<std::size_t>(n)], 20);
    });
}

// What the radio holds, in the table layout.
FrequencyTable fromSim(sim::SimHost& host) {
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
    QByteArray t(chars, 6);
    while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\0')) t.chop(1);
    return t;
}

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
    QCOMPARE(f.write(data), data.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray tableBytes(const FrequencyTable& t) {
    return QByteArray(reinterpret_cast<const char*>(t.data()), DatabaseFileSize);
}

// A raw image of `pages` pages with the unit's name, so no question is asked.
QByteArray rawImage(int pages) {
    QByteArray image = test::filler(256 * pages, 7);
    image.replace(4, 13, QByteArray("\x05") + "CORBL" + "\x06" + "2.0.01");
    return image;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void ports() {
        auto host = startSim();
        const QString pty = QString::fromStdString(host->path());
        const Run json = cli({"--port", "COM3=" + pty, "--json", "ports"});
        QCOMPARE(json.code, 0);
        const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8())["ports"].toArray();
        QCOMPARE(ports.size(), 16);
        const QJsonObject com3 = ports[2].toObject();
        QCOMPARE(com3["name"].toString(), QStringLiteral("COM3"));
        QCOMPARE(com3["device"].toString(), pty);
        QVERIFY(com3["present"].toBool());
        QVERIFY(com3["selected"].toBool());
        QVERIFY(!ports[0].toObject()["selected"].toBool());

        const Run text = cli({"--port", "COM3=" + pty, "ports"});
        QCOMPARE(text.code, 0);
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
        auto host = startSim();
        std::array<std::uint16_t, 6> adc{};
        host->withCore([&](sim::SimCore& core) {
            core.supplyCentiVolts = 1200;
            core.updateAdc();
            core.adc[4] = 0xFFFF; // shown signed, as the ADC window does
            adc = core.adc;
        });
        QStringList args{"--device", QString::fromStdString(host->path()), "status"};
        if (json) args << "--json";
        const Run r = cli(args);
        QCOMPARE(r.code, 0);
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            QCOMPARE(o["adc"].toArray().size(), 6);
            for (int c = 0; c < 6; ++c)
                QCOMPARE(o["adc"].toArray()[c].toInt(), int(std::int16_t(adc[c])));
            QCOMPARE(o["supply"].toString(), VoltageText(adc[1]));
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
        QFile::remove(target);
        auto radio = startSim();
        FrequencyTable inRadio = sampleTable();
        inRadio[7] = record(140000, "\x01XX", "ATIS"); // corrected on the way in
        putIntoSim(*radio, inRadio);

        const Run down =
            cli({"--device", QString::fromStdString(radio->path()), "download", target});
        QCOMPARE(down.code, 0);
        QVERIFY2(down.err.contains("channel 100 of 100"), qPrintable(down.err));
        FrequencyTable expected = inRadio;
        for (auto& r : expected) CorrectDownloadedRecord(r);
        FrequencyTable got{};
        ResetFrequencyTable(got);
        if (file.endsWith(".dat")) {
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

        auto other = startSim();
        const Run up =
            cli({"--device", QString::fromStdString(other->path()), "--quiet", "upload", target});
        QCOMPARE(up.code, 0);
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
        auto radio = startSim();
        const FrequencyTable before = sampleTable();
        putIntoSim(*radio, before);
        const QString file = path("two.csv");
        writeFile(file, "Channel,Name,Type,Frequency\r\n5,GND,,121.900\r\n9,TWR,ATIS,118.100\r\n");
        QStringList args{"--device", QString::fromStdString(radio->path()), "upload", file};
        if (replace) args.prepend("--replace");
        const Run r = cli(args);
        QCOMPARE(r.code, 0);

        FrequencyTable expected = before;
        if (replace) {
            ResetFrequencyTable(expected);
            for (auto& rec : expected) rec = record(118000, "", "");
        }
        expected[4] = record(121900, "GND", "");
        expected[8] = record(118100, "TWR", "ATIS");
        QVERIFY(sameChannels(fromSim(*radio), expected));
        // One download of 100 channels, then the two named ones.
        QVERIFY2(r.err.contains(replace ? "channel 100 of 100" : "channel 2 of 2"),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains("line 2: channel 5 GND"), qPrintable(r.err));
        if (!replace)
            QVERIFY2(r.err.contains("Done: 2 channels written, the other 98 kept"),
                     qPrintable(r.err));
        radio->withCore([&](sim::SimCore& core) {
            QCOMPARE(core.commandsReceived, std::uint64_t(replace ? 100 : 102));
        });
    }

    // An airport list: the chosen airports' rows from the first channel on,
    // the report as JSON; the radio's other channels stay.
    void uploadAirports() {
        auto radio = startSim();
        const FrequencyTable before = sampleTable();
        putIntoSim(*radio, before);
        const QString file = path("airports.csv");
        writeFile(file, "\"id\",\"airport_ref\",\"airport_ident\",\"type\",\"description\","
                        "\"frequency_mhz\"\n"
                        "1,10,EDDF,TWR,Tower,119.9\n2,11,EDDM,ATIS,ATIS,123.130\n"
                        "3,10,EDDF,APP,Approach,140.0\n4,11,EDDM,GND,Ground,121.010\n");
        const Run r = cli({"--device", QString::fromStdString(radio->path()), "--json", "--first",
                           "20", "--airports", "EDDM,EDDF", "upload", file});
        QCOMPARE(r.code, 0);
        const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonArray imported = report["imported"].toArray();
        QCOMPARE(imported.size(), 2);
        QCOMPARE(imported[0].toObject()["channel"].toInt(), 20);
        QCOMPARE(imported[0].toObject()["frequency"].toString(), QString("123.125"));
        QCOMPARE(imported[0].toObject()["notes"].toArray().size(), 1);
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
        file2[4].frequency = 121500;
        file2[9] = record(118000, "X", "");
        std::memset(file2[30].name + 4, 0, 2); // "CH30" with NULs, not blanks
        writeFile(path("other.dat"), tableBytes(file2));
        const Run text = cli({"--device", QString::fromStdString(radio->path()), "--quiet", "diff",
                              path("other.dat")});
        QCOMPARE(text.code, 0);
        QCOMPARE(text.out.trimmed().split('\n'),
                 (QStringList{"Channel 5: radio 118.700 CH4 TWR, file 121.500 CH4 TWR",
                              "Channel 10: radio 119.575 CH9 TWR, file 118.000 X -"}));
        const Run json = cli({"--device", QString::fromStdString(radio->path()), "--quiet",
                              "--json", "diff", path("other.dat")});
        QCOMPARE(json.code, 0);
        const QJsonArray diff = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(diff.size(), 2);
        QCOMPARE(diff[1].toObject()["channel"].toInt(), 10);
        QCOMPARE(diff[1].toObject()["radio"].toObject()["name"].toString(), QString("CH9"));
        QCOMPARE(diff[1].toObject()["file"].toObject()["frequency"].toString(), QString("118.000"));
        const Run same = cli({"--device", QString::fromStdString(radio->path()), "diff", file,
                              "--first", "20", "--airports", "EDDM,EDDF"});
        QCOMPARE(same.code, 0);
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
        const QByteArray image = rawImage(20);
        const QString file = path(container ? "program" : "image.bin");
        writeFile(file, container ? test::filler(5000, 3) + test::container(image) : image);
        auto host = startSim(0, true);
        const Run r = cli({"--device", QString::fromStdString(host->path()), "flash", "--image",
                           file, "--wait", "10"});
        QCOMPARE(r.code, 0);
        QCOMPARE(
            r.out.trimmed().split('\n'),
            QStringList(
                {"This program contains software version: 2.0.01", "Application in unit: CORBL",
                 "Version: 0.0.00", "Ready to program", "Attempting chip identification",
                 "Chip ID: 40/A1/B2/1F", "Chip ID is correct", "Sending new Corbel firmware...",
                 "New Firmware is loaded.", "Finished...", "Disconnect RS232 link from device",
                 "and restart device to verify operation.", "Repeat programming if required."}));
        QVERIFY2(r.err.contains("page 496 of 496"), qPrintable(r.err));
        host->withCore([&](sim::SimCore& core) {
            QVERIFY(std::memcmp(core.flash.data() + 0x1000, image.constData(), image.size()) == 0);
        });
    }

    // flash --verify reads every page back; a page that did not take its
    // write gets its sector written again, at most twice.
    void flashVerify_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("last"); // the last line on standard output
        QTest::addColumn<int>("sector1Erases");
        const QString closing = "Repeat programming if required.";
        QTest::newRow("second half scrambled") << "scrambled" << 0 << closing << 1;
        QTest::newRow("page wrong once") << "once" << 0 << closing << 2;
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
        auto host = startSim(0, true);
        host->withCore([&](sim::SimCore& core) {
            core.faults.readTailScrambled = fault == "scrambled";
            if (fault != "scrambled") core.faults.stuckBitPage = 0x1300;
            core.faults.stuckBitAlways = fault == "always";
        });
        const Run r = cli({"--device", QString::fromStdString(host->path()), "flash", "--verify",
                           "--image", file, "--wait", "10"});
        QCOMPARE(r.code, code);
        const QStringList out = r.out.trimmed().split('\n');
        QCOMPARE(out.last(), last);
        QVERIFY2(r.err.contains("verify page "), qPrintable(r.err));
        if (code == 0) {
            QCOMPARE(out.mid(out.indexOf("Sending new Corbel firmware...") + 1, 2),
                     (QStringList{"Verified: 20 pages", "New Firmware is loaded."}));
            QVERIFY2(r.err.contains("verify page 20 of 20"), qPrintable(r.err));
        } else {
            QVERIFY(!r.out.contains("New Firmware is loaded."));
        }
        host->withCore([&](sim::SimCore& core) {
            QCOMPARE(int(core.sectorErases[1]), sector1Erases);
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
        auto host = startSim(0, true);
        host->withCore([&](sim::SimCore& core) {
            std::memcpy(core.flash.data() + 0x1000, image.constData(), image.size());
            if (differ) {
                core.flash[0x1300 + 7] ^= 0x80;
                core.flash[0x1A00 + 250] ^= 0x03;
            }
        });
        QStringList args{
            "--device", QString::fromStdString(host->path()), "verify", "--image", file, "--wait",
            "10"};
        if (json) args << "--json";
        const Run r = cli(args);
        QCOMPARE(r.code, differ ? 1 : 0);
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            QCOMPARE(o["matches"].toBool(), !differ);
            QCOMPARE(o["pages"].toInt(), 20);
            const QJsonArray d = o["differing"].toArray();
            QCOMPARE(d.size(), differ ? 2 : 0);
            if (differ) {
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
        auto host = startSim();
        for (int i = 0; i < queued; ++i)
            host->withCore([](sim::SimCore& core) { core.sendBroadcast(); });
        QVERIFY(host->waitBytesSent(44 * std::uint64_t(queued), std::chrono::seconds(5)));
        std::array<std::uint8_t, CaptureBytes> buffer{};
        host->withCore([&](sim::SimCore& core) {
            core.activeKHz = 124800;
            core.updateAdc();
            core.renderScreen(buffer.data()); // 919 bytes; the last stays 0
        });
        QImage want;
        DrawCapture(buffer, want);
        const Run r =
            cli({"--device", QString::fromStdString(host->path()), "capture", dir_.filePath(file)});
        QCOMPARE(r.code, 0);
        const QByteArray bytes = readFile(dir_.filePath(file));
        if (file.endsWith(".bmp")) {
            const std::vector<std::uint8_t> bmp = EncodeBmp(want);
            QCOMPARE(bytes,
                     QByteArray(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size())));
        }
        const QImage got = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(got.size(), QSize(228, 128));
        QCOMPARE(got, want.convertToFormat(QImage::Format_RGB32));
    }

    void scan() {
        auto host = startSim();
        const QString file = path("scan.csv");
        const Run r = cli(
            {"--device", QString::fromStdString(host->path()), "--quiet", "--json", "scan", file});
        QVERIFY2(r.code == 0, qPrintable(QString("exit %1: %2").arg(r.code).arg(r.err)));
        const QStringList lines = QString::fromLatin1(readFile(file)).trimmed().split("\r\n");
        QCOMPARE(lines.size(), 761);
        QCOMPARE(lines[0], QStringLiteral("Frequency,Level"));
        QCOMPARE(lines[1],
                 QStringLiteral("118.000,%1").arg(sim::SimCore::receiverLevel(118000, 0)));
        QCOMPARE(lines[760],
                 QStringLiteral("136.975,%1").arg(sim::SimCore::receiverLevel(136975, 0)));
        const QJsonArray json = QJsonDocument::fromJson(r.out.toUtf8())["scan"].toArray();
        QCOMPARE(json.size(), 760);
        for (int i = 0; i < 760; i += 37) {
            const int khz = 118000 + 25 * i;
            QCOMPARE(json[i].toObject()["frequency"].toInt(), khz);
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
        QTest::newRow("flash") << QStringList{"flash", "--wait", "1"};
        QTest::newRow("verify") << QStringList{"verify", "--wait", "1"};
    }
    void silentRadio() {
        QFETCH(QStringList, args);
        writeFile(path("good.dat"), tableBytes(sampleTable()));
        auto host = startSim();
        host->withCore([](sim::SimCore& core) { core.faults.silent = true; });
        for (QString& a : args) {
            if (a.contains('.')) a = dir_.filePath(a);
        }
        const Run r = cli(QStringList{"--device", QString::fromStdString(host->path())} + args);
        QCOMPARE(r.code, 1);
        for (const QString& a : args) {
            if (a.contains("silent")) QVERIFY(!QFile::exists(a)); // nothing half-made
        }
    }

    void badInputSendsNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << QStringList{"upload", "@missing.dat"} << "File not found";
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
        QTest::newRow("download name too long")
            << QStringList{"download", "@" + QString(300, 'n') + ".dat"} << "Invalid filename";
        QTest::newRow("bad CSV") << QStringList{"upload", "@bad.csv"} << "line 3";
        QTest::newRow("other extension") << QStringList{"upload", "@list.txt"} << ".dat or .csv";
        QTest::newRow("no such folder")
            << QStringList{"download", "@none/list.dat"} << "cannot write";
        QTest::newRow("picture type") << QStringList{"capture", "@screen.jpg"} << ".png or .bmp";
        QTest::newRow("image too large") << QStringList{"flash", "--image", "@big.bin"} << "larger";
        QTest::newRow("no container") << QStringList{"flash", "--image", "@plain.exe"} << "";
        QTest::newRow("verify, image too large")
            << QStringList{"verify", "--image", "@big.bin"} << "larger";
        QTest::newRow("unknown option") << QStringList{"--fast", "status"} << "unknown option";
        QTest::newRow("missing argument") << QStringList{"download"} << "wrong command";
        QTest::newRow("unknown command") << QStringList{"reboot"} << "wrong command";
        QTest::newRow("bad wait") << QStringList{"flash", "--wait", "soon"} << "--wait";
        QTest::newRow("a channel the radio would change")
            << QStringList{"upload", "@outofband.dat"}
            << "Channel 12: 140.010 is outside 108.000 to 136.975. Nothing was sent.";
        QTest::newRow("bad first channel")
            << QStringList{"upload", "--first", "101", "@bad.csv"} << "--first";
    }
    void badInputSendsNothing() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        writeFile(path("short.dat"), QByteArray(1990, '\0'));
        QByteArray csv = FrequencyCsv(sampleTable());
        csv.replace("118.175", "118.170"); // channel 2 off the raster
        writeFile(path("bad.csv"), csv);
        writeFile(path("list.txt"), tableBytes(sampleTable()));
        FrequencyTable outOfBand = sampleTable();
        outOfBand[11].frequency = 140010;
        writeFile(path("outofband.dat"), tableBytes(outOfBand));
        writeFile(path("big.bin"), QByteArray(0x20001, '\x11'));
        writeFile(path("plain.exe"), test::filler(0x30000, 9));
        writeFile(path("long.dat"), tableBytes(sampleTable()) + "x");
        writeFile(path("huge.csv"), QByteArray(16 * 1024 * 1024 + 1, ' '));
        writeFile(path("minus.exe"), test::filler(5000, 3) + test::container(rawImage(4), -1));
        writeFile(path("zero-length.exe"), test::filler(5000, 3) + test::container(rawImage(4), 0));
        writeFile(path("cut.exe"), test::filler(5000, 3) + test::container(rawImage(4)).left(500));
        for (const char* fifo : {"pipe.csv", "pipe.dat", "pipe.bin"})
            if (!QFileInfo::exists(path(fifo)))
                QCOMPARE(::mkfifo(QFile::encodeName(path(fifo)), 0600), 0);
        for (const char* zero : {"zero.dat", "zero.bin"}) QFile::link("/dev/zero", path(zero));
        QFile::link("/dev/null", path("null.dat"));
        QDir(dir_.path()).mkpath("dir.csv");
        QDir(dir_.path()).mkpath("dir.dat");
        for (QString& a : args) {
            if (a.startsWith('@')) a = dir_.filePath(a.mid(1));
        }
        auto host = startSim(0, args.contains("flash") || args.contains("verify"));
        const Run r = cli(QStringList{"--device", QString::fromStdString(host->path())} + args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message) || r.out.contains(message), qPrintable(r.err + r.out));
        QThread::msleep(50);
        QCOMPARE(host->bytesReceived(), std::uint64_t(0));
    }

    void missingDevice() {
        const Run r = cli({"--device", path("no-such-tty"), "status"});
        QCOMPARE(r.code, 3);
        // The window's explanation, not a bare error code.
        QVERIFY2(r.err.startsWith("corbel-cli: There is no device " + path("no-such-tty") +
                                  "; is the adapter plugged in? "),
                 qPrintable(r.err));
        const Run mapped =
            cli({"--port", "COM9=" + path("no-such-tty"), "download", path("x.dat")});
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
        holder.start(QStringLiteral(CORBEL_CLI_PATH), {"--device", device, "flash", "--wait", "0"});
        QVERIFY(holder.waitForStarted());
        QByteArray said;
        // Said once the port is open.
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardError()).contains("Switch the"),
                                 20000);
        const Run r = cli(byCom ? QStringList{"--port", "COM1=" + device, "status"}
                                : QStringList{"--device", device, "status"});
        const qint64 pid = holder.processId();
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(r.code, 3);
        QCOMPARE(r.err, QString("corbel-cli: %1 is in use by corbel-cli (process %2).\n")
                            .arg(byCom ? "COM1 (" + device + ")" : device)
                            .arg(pid));
    }

    // corbel-cli doctor: the check list, exit 0 only when the radio is heard
    // and nothing stands in the way.
    void doctor_data() {
        QTest::addColumn<QString>("radio"); // "broadcasting", "silent", "none"
        QTest::addColumn<int>("code");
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
        config.broadcastMs = radio == "broadcasting" ? 100 : 0;
        sim::SimHost host(config);
        const QString device =
            radio == "none" ? path("no-such-tty") : QString::fromStdString(host.start());
        const Run r = cli({"--port", "COM3=" + device, "doctor"});
        QCOMPARE(r.code, code);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.first(), "Checks for COM3 (" + device + "):");
        QVERIFY2(r.out.contains(line.replace("%1", device)), qPrintable(r.out));
        QCOMPARE(lines.last(),
                 code == 0
                     ? "Nothing stands in the way: the radio is heard on COM3 (" + device + ")."
                     : QString("1 problem (FAIL) stands in the way."));
        QVERIFY(r.err.isEmpty());
    }

    // An unplugged adapter ends every wait at once, whatever it waited for.
    void hangUpEndsTheWait_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<int>("bytesFirst"); // the radio got this many before the hang-up
        QTest::newRow("status, still asking")
            << QStringList{"status", "--wait", "60"} << true << false << 8;
        QTest::newRow("download") << QStringList{"download", "@lost.dat"} << false << false
                                  << 10 * 5;
        QTest::newRow("flash, waiting for ever for the bootloader")
            << QStringList{"flash", "--wait", "0"} << false << false << 0;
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
        auto host = startSim(9600, bootloader);
        host->withCore([&](sim::SimCore& core) { core.faults.silent = silent; });
        QElapsedTimer sinceHangUp;
        const Run r = cli(QStringList{"--device", QString::fromStdString(host->path())} + args,
                          [&](QProcess&) {
                              if (bytesFirst > 0)
                                  QVERIFY(host->waitBytesReceived(std::uint64_t(bytesFirst),
                                                                  std::chrono::seconds(20)));
                              else
                                  QTest::qWait(1000);
                              host->hangUp();
                              sinceHangUp.start();
                          });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("the port was lost"), qPrintable(r.err));
        // Not the wait's own end (60 s, for ever, a full transfer).
        QVERIFY2(sinceHangUp.elapsed() < 10000, qPrintable(QString::number(sinceHangUp.elapsed())));
        for (const QString& a : args) {
            if (a.contains("lost")) QVERIFY(!QFile::exists(a));
        }
    }

    // Ctrl-C in an upload ends after the channel in progress.
    void interruptedUpload() {
        auto host = startSim(9600);
        const QString file = path("up.dat");
        writeFile(file, tableBytes(sampleTable()));
        const Run r = cli({"--device", QString::fromStdString(host->path()), "upload", file},
                          [&](QProcess& p) {
                              // Some channels into the upload (27 bytes each).
                              QTRY_VERIFY_WITH_TIMEOUT(host->bytesReceived() >= 10 * 21, 10000);
                              ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                          });
        QCOMPARE(r.code, 130);
        const QRegularExpressionMatch m =
            QRegularExpression("interrupted after channel (\\d+)").match(r.err);
        QVERIFY2(m.hasMatch(), qPrintable(r.err));
        const int last = m.captured(1).toInt();
        QVERIFY(last >= 9 && last < 99);
        // Channels up to the last one are written, whole; no later one.
        const FrequencyTable got = fromSim(*host);
        const FrequencyTable sent = sampleTable();
        for (int n = 0; n < ChannelCount; ++n)
            QCOMPARE(got[n].frequency, n <= last ? sent[n].frequency : 118000);
    }

    // Ctrl-C during the flash write asks for a second one.
    void interruptedFlash() {
        auto host = startSim(9600, true);
        const QString file = path("long.bin");
        writeFile(file, rawImage(100));
        int pagesAtFirst = 0;
        const Run r = cli(
            {"--device", QString::fromStdString(host->path()), "flash", "--image", file},
            [&](QProcess& p) {
                QTRY_VERIFY_WITH_TIMEOUT(host->bytesReceived() > 6 + 5 + 1 + 2 + 2 * 263, 15000);
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                QTest::qWait(600);
                QCOMPARE(p.state(), QProcess::Running);
                host->withCore([&](sim::SimCore& core) { pagesAtFirst = int(core.pagesWritten); });
                ::kill(static_cast<pid_t>(p.processId()), SIGINT);
            });
        QCOMPARE(r.code, 130);
        QVERIFY2(r.err.contains("Press Ctrl-C again"), qPrintable(r.err));
        QVERIFY(r.err.contains("partly written"));
        std::uint64_t pages = 0;
        host->withCore([&](sim::SimCore& core) { pages = core.pagesWritten; });
        QVERIFY(pagesAtFirst >= 2);
        QVERIFY(pages < 100); // stopped, not finished
        QVERIFY(!r.out.contains("New Firmware is loaded."));
    }
};

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
