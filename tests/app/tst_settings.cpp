#include <QtTest>

#include <QTemporaryDir>

#include "app/inifile.h"
#include "app/options.h"
#include "core/program.h"

using namespace corbel;

namespace {
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
  private slots:
    void commsPort_data();
    void commsPort();
    void missingFileGivesDefaults();
    void writeKeepsOtherSectionsAndKeys();
    void writeCreatesSection();
    void unwritableFileReports();
    void executableDirectory_data();
    void executableDirectory();
    void commandLinePorts();
};

void TestSettings::commsPort_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("portIndex");
    QTest::newRow("2 is COM3") << QByteArray("CommsPort=2") << 2;
    QTest::newRow("missing key is COM1") << QByteArray("Other=5") << 0;
    QTest::newRow("not a number is COM1") << QByteArray("CommsPort=abc") << 0;
    QTest::newRow("empty is COM1") << QByteArray("CommsPort=") << 0;
    QTest::newRow("0x0F is COM16") << QByteArray("CommsPort=0x0F") << 15;
    QTest::newRow("$0F is COM16") << QByteArray("CommsPort=$0F") << 15;
    QTest::newRow("256 wraps to COM1") << QByteArray("CommsPort=256") << 0;
    QTest::newRow("258 wraps to COM3") << QByteArray("CommsPort=258") << 2;
    QTest::newRow("-1 keeps the low byte") << QByteArray("CommsPort=-1") << 255;
    QTest::newRow("blanks around") << QByteArray("  commsport =  7  ") << 7;
    QTest::newRow("digits then junk") << QByteArray("CommsPort=3x") << 0;
}

void TestSettings::commsPort() {
    QFETCH(QByteArray, line);
    QFETCH(int, portIndex);
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    writeFile(path, "[setup]\r\n" + line + "\r\nFreqFilename=/x/a.dat\r\n");
    const IniFile ini(path);
    QCOMPARE(ini.ReadInteger("Setup", "CommsPort", 0) & 0xFF, portIndex);
    QCOMPARE(ini.ReadString("Setup", "FreqFilename", "none"), QString("/x/a.dat"));
}

void TestSettings::missingFileGivesDefaults() {
    QTemporaryDir dir;
    const IniFile ini(dir.filePath("RADIO.INI"));
    QCOMPARE(ini.ReadInteger("Setup", "CommsPort", 0), 0);
    QCOMPARE(ini.ReadString("Setup", "FreqFilename", QString()), QString());
    QVERIFY(ini.ReadSection("Ports").isEmpty());
}

void TestSettings::writeKeepsOtherSectionsAndKeys() {
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    writeFile(path, "; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\nCOM2=/dev/pts/7\r\n\r\n"
                    "[Setup]\r\nCommsPort=3\r\nColour=blue\r\n\r\n[Extra]\r\nA=1\r\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadSection("Ports"), (QStringList{"COM1", "COM2"}));
    QCOMPARE(ini.ReadString("Ports", "com2", QString()), QString("/dev/pts/7"));
    ini.WriteInteger("Setup", "CommsPort", 4);
    ini.WriteString("Setup", "FreqFilename", QString());
    QCOMPARE(readFile(path),
             QByteArray("; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\nCOM2=/dev/pts/7\r\n\r\n"
                        "[Setup]\r\nCommsPort=4\r\nColour=blue\r\nFreqFilename=\r\n\r\n"
                        "[Extra]\r\nA=1\r\n"));
}

void TestSettings::writeCreatesSection() {
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    IniFile ini(path);
    ini.WriteInteger("Setup", "CommsPort", 0);
    ini.WriteString("Setup", "FreqFilename", "/home/pilot/club.dat");
    QCOMPARE(readFile(path),
             QByteArray("[Setup]\r\nCommsPort=0\r\nFreqFilename=/home/pilot/club.dat\r\n"));
    QCOMPARE(IniFile(path).ReadString("Setup", "FreqFilename", ""),
             QString("/home/pilot/club.dat"));
}

void TestSettings::unwritableFileReports() {
    QTemporaryDir dir;
    // A folder where the file should be: no rights trick, so it holds for root too.
    QVERIFY(QDir(dir.path()).mkdir("RADIO.INI"));
    const QString path = dir.filePath("RADIO.INI");
    IniFile ini(path);
    try {
        ini.WriteInteger("Setup", "CommsPort", 1);
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), "Unable to write to " + path);
    }
    IniFile missingFolder(dir.filePath("nowhere/RADIO.INI"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, missingFolder.WriteString("Setup", "A", "1"));
}

void TestSettings::executableDirectory_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::newRow("absolute") << "/opt/corbel/bin/corbel"
                              << "/opt/corbel/bin/";
    QTest::newRow("root") << "/corbel"
                          << "/";
    QTest::newRow("no separator: current directory") << "corbel"
                                                     << "";
}

void TestSettings::executableDirectory() {
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QCOMPARE(ExecutableDirectory(path), dir);
}

void TestSettings::commandLinePorts() {
    Program p;
    QCOMPARE(
        ParseCommandLine({"corbel", "--port", "com1=/dev/pts/3", "--port=COM16=/dev/ttyUSB1"}, p),
        QString());
    QCOMPARE(p.commandLinePorts.at("COM1"), std::string("/dev/pts/3"));
    QCOMPARE(p.commandLinePorts.at("COM16"), std::string("/dev/ttyUSB1"));
    QVERIFY(!ParseCommandLine({"corbel", "--port", "COM1"}, p).isEmpty());
    QVERIFY(!ParseCommandLine({"corbel", "--bogus"}, p).isEmpty());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
