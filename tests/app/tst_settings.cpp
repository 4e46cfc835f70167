/*
 * Tests how IniFile reads and rewrites a RADIO.INI settings file, and also covers the command
 * line, the executable's folder and a frequency file whose name is not UTF-8. Each test makes its
 * own QTemporaryDir, writes exact bytes with writeFile, works on them through one or more IniFile
 * objects and compares the bytes readFile gets back, so nothing carries over between tests. Most
 * writes use a fresh IniFile built from the file as it then stands, as a run of the program does
 * at start and at exit. The _data slots feed rows to the slot of the same name.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "core/inifile.h"
#include "core/options.h"
#include "core/program.h"
#include "freqlist/freqtable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corbel;

namespace {
// Replaces whatever the path holds with data; a failed open is recorded as a test failure and
// nothing is written.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
// A missing or unreadable file gives an empty array, so it compares equal to an empty expectation.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Each private slot is one test; QtTest runs a slot ending in _data first and runs the matching
// slot once per row it adds.
class TestSettings : public QObject {
    Q_OBJECT
  private slots:
    void commsPort_data();
    void commsPort();
    void missingFileGivesDefaults();
    void writeKeepsOtherSectionsAndKeys();
    void writeCreatesSection();
    void unwritableFileReports();
    void runKeepsBytes_data();
    void runKeepsBytes();
    void changedKeyKeepsTheRest();
    void loneCrAtTheEndIsNoLineEnd();
    void valueReadsBackAsWritten_data();
    void valueReadsBackAsWritten();
    void lineBreakIsNotWritten_data();
    void lineBreakIsNotWritten();
    void settingsFileThatIsNoFile_data();
    void settingsFileThatIsNoFile();
    void nonUtf8FileNameReachesItsFile();
    void executableDirectory_data();
    void executableDirectory();
    void commandLinePorts();
};

// Each row puts one line into a [setup] section and gives the port index expected once the read
// value is cut to its low byte.
void TestSettings::commsPort_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("portIndex");
    QTest::newRow("2 is COM3") << QByteArray("CommsPort=2") << 2;
    QTest::newRow("missing key is COM1") << QByteArray("Other=5") << 0;
    QTest::newRow("not a number is COM1") << QByteArray("CommsPort=abc") << 0;
    QTest::newRow("empty is COM1") << QByteArray("CommsPort=") << 0;
    // Both the 0x and the $ prefix mark hexadecimal, so 0F reads as 15, the index of COM16.
    QTest::newRow("0x0F is COM16") << QByteArray("CommsPort=0x0F") << 15;
    QTest::newRow("$0F is COM16") << QByteArray("CommsPort=$0F") << 15;
    // 256 is 0x100, and 0x100 & 0xFF is 0, so COM1.
    QTest::newRow("256 wraps to COM1") << QByteArray("CommsPort=256") << 0;
    // 258 is 0x102, and its low byte 2 is COM3.
    QTest::newRow("258 wraps to COM3") << QByteArray("CommsPort=258") << 2;
    // -1 has every bit set, so its low byte is 255.
    QTest::newRow("-1 keeps the low byte") << QByteArray("CommsPort=-1") << 255;
    // The blanks around key and value are dropped and the key matches whatever its case.
    QTest::newRow("blanks around") << QByteArray("  commsport =  7  ") << 7;
    // Digits followed by other text are not taken as a number, so the default 0 comes back.
    QTest::newRow("digits then junk") << QByteArray("CommsPort=3x") << 0;
}

void TestSettings::commsPort() {
    QFETCH(QByteArray, line);
    QFETCH(int, portIndex);
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    // The section header is lower case while the reads ask for "Setup", so section names must
    // match regardless of case.
    writeFile(path, "[setup]\r\n" + line + "\r\nFreqFilename=/x/a.dat\r\n");
    const IniFile ini(path);
    // The & 0xFF keeps the port index to one byte, as the rows expect.
    QCOMPARE(ini.ReadInteger("Setup", "CommsPort", 0) & 0xFF, portIndex);
    // The key after CommsPort must still be found, whatever the CommsPort line held.
    QCOMPARE(ini.ReadString("Setup", "FreqFilename", "none"), QString("/x/a.dat"));
}

void TestSettings::missingFileGivesDefaults() {
    QTemporaryDir dir;
    // Building an IniFile on a path that does not exist is no error: every read then gives its
    // default and a section lists no keys.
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
    // ReadSection lists the keys of a section in file order.
    QCOMPARE(ini.ReadSection("Ports"), (QStringList{"COM1", "COM2"}));
    // "com2" finds "COM2": key names match regardless of case.
    QCOMPARE(ini.ReadString("Ports", "com2", QString()), QString("/dev/pts/7"));
    // The changed key keeps its place; a new key goes at the end of its section, before the blank
    // line that ends it, so comments, the other sections and their order stay as they were.
    ini.WriteInteger("Setup", "CommsPort", 4);
    // An empty value is written as the key and '=' with nothing after it.
    ini.WriteString("Setup", "FreqFilename", QString());
    QCOMPARE(readFile(path),
             QByteArray("; settings\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\nCOM2=/dev/pts/7\r\n\r\n"
                        "[Setup]\r\nCommsPort=4\r\nColour=blue\r\nFreqFilename=\r\n\r\n"
                        "[Extra]\r\nA=1\r\n"));
}

void TestSettings::writeCreatesSection() {
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    // With no file yet, the first write creates it with the section header; with no file to take
    // line ends from, CR LF is used.
    IniFile ini(path);
    ini.WriteInteger("Setup", "CommsPort", 0);
    ini.WriteString("Setup", "FreqFilename", "/home/pilot/club.dat");
    QCOMPARE(readFile(path),
             QByteArray("[Setup]\r\nCommsPort=0\r\nFreqFilename=/home/pilot/club.dat\r\n"));
    // A fresh IniFile reads the value back from the new file.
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
        // A failed write throws std::runtime_error whose text names the path after "Unable to
        // write to ".
        QCOMPARE(QString(e.what()), "Unable to write to " + path);
    }
    // A folder that does not exist is not created: the write throws as well.
    IniFile missingFolder(dir.filePath("nowhere/RADIO.INI"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, missingFolder.WriteString("Setup", "A", "1"));
}

// A run reads CommsPort and FreqFilename at start and writes them back at
// exit; a file the program did not change must come back byte for byte.
void TestSettings::runKeepsBytes_data() {
    // The rows hold bytes that are not UTF-8, LF-only line ends, a last line without its line end
    // and values in double or single quotes.
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("latin-1 comment and file name")
        << QByteArray("[Ports]\r\n; f\xfcr den USB-Adapter\r\nCOM1=/dev/ttyUSB0\r\n"
                      "[Setup]\r\nCommsPort=0\r\nFreqFilename=/tmp/Liste-M\xe4rz.dat\r\n");
    QTest::newRow("utf-8 file name, LF line ends")
        << QByteArray("[Setup]\nCommsPort=2\nFreqFilename=/tmp/M\xc3\xa4rz.dat\n");
    QTest::newRow("no line end at the end")
        << QByteArray("[Setup]\r\nCommsPort=1\r\nFreqFilename=/a.dat");
    QTest::newRow("quoted value") << QByteArray(
        "[Setup]\r\nCommsPort=0\r\nFreqFilename=\"\"x\"\"\r\n");
    QTest::newRow("single quotes")
        << QByteArray("[Setup]\r\nCommsPort=0\r\nFreqFilename='/a b.dat'\r\n");
}

void TestSettings::runKeepsBytes() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    writeFile(path, file);
    // The second run works on the file the first one wrote, so a change that only shows on a
    // rewrite is caught too.
    for (int run = 0; run < 2; ++run) {
        IniFile ini(path);
        const int port = ini.ReadInteger("Setup", "CommsPort", 0);
        const QString name = ini.ReadString("Setup", "FreqFilename", QString());
        // Each write uses its own IniFile built from the file as it is at that moment.
        IniFile(path).WriteInteger("Setup", "CommsPort", port);
        IniFile(path).WriteString("Setup", "FreqFilename", name);
        // Writing back the values just read must change no byte: not the encoding, the line ends,
        // the missing last line end or the quoting.
        QCOMPARE(readFile(path), file);
        // The value read from the rewritten file equals the one read first, so reading and writing
        // a quoted value round-trip.
        QCOMPARE(IniFile(path).ReadString("Setup", "FreqFilename", QString()), name);
    }
}

void TestSettings::changedKeyKeepsTheRest() {
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    // LF line ends and a Latin-1 byte in a comment; the section has no FreqFilename yet.
    writeFile(path, "[Ports]\n; \xfc\nCOM1=/dev/ttyUSB0\n[Setup]\nCommsPort=0\n");
    // A value that starts and ends with a double quote is written inside one more pair, so
    // "quoted" becomes ""quoted"" and reads back with only the outer pair taken off.
    IniFile(path).WriteString("Setup", "FreqFilename", "\"quoted\"");
    IniFile(path).WriteInteger("Setup", "CommsPort", 5);
    // The new key follows CommsPort with the file's LF line ends, and the later CommsPort write
    // changes only its own line.
    QCOMPARE(readFile(path), QByteArray("[Ports]\n; \xfc\nCOM1=/dev/ttyUSB0\n[Setup]\nCommsPort=5\n"
                                        "FreqFilename=\"\"quoted\"\"\n"));
    QCOMPARE(IniFile(path).ReadString("Setup", "FreqFilename", QString()), QString("\"quoted\""));
}

void TestSettings::loneCrAtTheEndIsNoLineEnd() {
    // The new lines must not take a CR without LF for the file's line end.
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    // The file ends in a CR with no LF after it.
    writeFile(path, "; settings\r");
    IniFile(path).WriteString("Setup", "FreqFilename", "list.dat");
    // The lone CR stays as part of the comment line; a CR LF ends that line, then a blank line,
    // the new section and its key follow, all with CR LF.
    QCOMPARE(readFile(path),
             QByteArray("; settings\r\r\n\r\n[Setup]\r\nFreqFilename=list.dat\r\n"));
    QCOMPARE(IniFile(path).ReadString("Setup", "FreqFilename", QString()), QString("list.dat"));
}

void TestSettings::valueReadsBackAsWritten_data() {
    // Each row gives a value and the exact line WriteString must write for it.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "/home/pilot/list.dat"
                           << QByteArray("FreqFilename=/home/pilot/list.dat");
    // A value with blanks or tabs at either end, or with a leading double quote, is written inside
    // double quotes so that the blanks survive the read; a plain value is written bare.
    QTest::newRow("trailing space")
        << "/home/pilot/list.dat " << QByteArray("FreqFilename=\"/home/pilot/list.dat \"");
    QTest::newRow("leading blanks") << "  list.dat" << QByteArray("FreqFilename=\"  list.dat\"");
    QTest::newRow("trailing tab") << "list.dat\t" << QByteArray("FreqFilename=\"list.dat\t\"");
    // A value starting with a quote gets its own pair of quotes, so "list.dat  is written as
    // ""list.dat ".
    QTest::newRow("quote and blank") << "\"list.dat " << QByteArray("FreqFilename=\"\"list.dat \"");
    QTest::newRow("only blanks") << "   " << QByteArray("FreqFilename=\"   \"");
}

void TestSettings::valueReadsBackAsWritten() {
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    writeFile(path, "[Setup]\nCommsPort=0\n");
    IniFile(path).WriteString("Setup", "FreqFilename", value);
    // The new line ends with LF, the line end of the file it is added to.
    QCOMPARE(readFile(path), "[Setup]\nCommsPort=0\n" + line + "\n");
    QCOMPARE(IniFile(path).ReadString("Setup", "FreqFilename", QString()), value);
    // Written again with the value it has, the file keeps its bytes.
    IniFile(path).WriteString("Setup", "FreqFilename", value);
    QCOMPARE(readFile(path), "[Setup]\nCommsPort=0\n" + line + "\n");
}

// A file name with a line break would write its tail as lines of their own.
void TestSettings::lineBreakIsNotWritten_data() {
    // Each row holds a LF, a CR LF or a lone CR somewhere inside the value.
    QTest::addColumn<QString>("value");
    QTest::newRow("LF") << "/x/a\n[Setup]\nCommsPort=9\n.dat";
    QTest::newRow("CR LF") << "/x/a.dat\r\nCommsPort=9";
    QTest::newRow("lone CR") << "/x/a\r.dat";
}

void TestSettings::lineBreakIsNotWritten() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    const QByteArray before = "[Setup]\r\nCommsPort=0\r\nFreqFilename=/old.dat\r\n";
    writeFile(path, before);
    // WriteString returns false and writes nothing when the value holds a line break, whether the
    // key exists or not.
    QVERIFY(!IniFile(path).WriteString("Setup", "FreqFilename", value));
    // The same refusal holds for a key in a section the file does not have yet.
    QVERIFY(!IniFile(path).WriteString("New", "Key", value));
    // The file keeps every byte it had.
    QCOMPARE(readFile(path), before);
    QCOMPARE(IniFile(path).ReadString("Setup", "FreqFilename", ""), QString("/old.dat"));
    // A later value with no line break is written again, and WriteString returns true.
    QVERIFY(IniFile(path).WriteString("Setup", "FreqFilename", "/new.dat"));
}

// RADIO.INI that could block the start or never end is not read.
void TestSettings::settingsFileThatIsNoFile_data() {
    // Each row names how RADIO.INI is made and the text error() must report.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message"); // @ stands for the path
    QTest::newRow("FIFO") << "fifo"
                          << "@ is a FIFO, not a file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "@ is a device, not a file";
    QTest::newRow("directory") << "directory"
                               << "@ is a directory, not a file";
    QTest::newRow("larger than a settings file can be") << "huge"
                                                        << "@ is larger than 1048576 bytes";
}

void TestSettings::settingsFileThatIsNoFile() {
    QFETCH(QString, how);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("RADIO.INI");
    // The path in the local 8-bit encoding, for the POSIX calls.
    const QByteArray local = QFile::encodeName(path);
    if (how == "fifo") QCOMPARE(::mkfifo(local.constData(), 0600), 0);
    // A symbolic link: the check has to look through it to the device behind it.
    if (how == "zero") QVERIFY(QFile::link("/dev/zero", path));
    if (how == "directory") QVERIFY(QDir(dir.path()).mkdir("RADIO.INI"));
    if (how == "huge") {
        writeFile(path, "[Setup]\nCommsPort=3\n");
        // Resized to 2 MiB, past the 1048576-byte limit; the valid lines at its start are not read
        // either.
        QVERIFY(QFile::resize(path, 2 * 1024 * 1024));
    }
    const IniFile ini(path);
    // error() names the path and what kind of entry it is, or the size limit.
    QCOMPARE(ini.error(), QString(message).replace('@', path));
    // No setting of such a file is read, so the default -1 comes back.
    QCOMPARE(ini.ReadInteger("Setup", "CommsPort", -1), -1);
}

void TestSettings::nonUtf8FileNameReachesItsFile() {
    QTemporaryDir dir;
    // A name with a Latin-1 byte, which is not valid UTF-8, built as raw bytes.
    const QByteArray name = QFile::encodeName(dir.path()) + "/Liste-M\xe4rz.dat";
    FrequencyTable table{};
    // The whole table gets its reset values; then channel 8 (index 7) is made recognisable.
    ResetFrequencyTable(table);
    table[7].frequency = 121500;
    {
        // Created with POSIX calls under the raw byte name, so the file exists under exactly these
        // bytes.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        // The file holds the table's bytes as they lie in memory, which is the frequency file's
        // layout.
        QCOMPARE(::write(fd, table.data(), sizeof table), ssize_t(sizeof table));
        ::close(fd);
    }
    const QString ini = dir.filePath("RADIO.INI");
    // RADIO.INI holds the raw bytes of the name as its value.
    writeFile(ini, "[Setup]\r\nFreqFilename=" + name + "\r\n");
    Program program;
    // The QString read from RADIO.INI must lead StartupLoad back to the file with those exact
    // bytes.
    program.freqFilename = IniFile(ini).ReadString("Setup", "FreqFilename", QString());
    // StartupLoad fills program.table from program.freqFilename.
    StartupLoad(program);
    QCOMPARE(program.table[7].frequency, 121500);
    // Saving goes to the same file, not to a look-alike.
    program.table[8].frequency = 122000;
    WriteFrequencyFile(program.table, program.freqFilename);
    FrequencyTable back{};
    ReadFrequencyFile(back, program.freqFilename);
    // The change must come back from that same file.
    QCOMPARE(back[8].frequency, 122000);
    // Counts the folder's entries whose names do not start with '.', which leaves out "." and
    // "..".
    int files = 0;
    if (DIR* d = ::opendir(QFile::encodeName(dir.path()).constData())) {
        while (dirent* e = ::readdir(d)) files += e->d_name[0] != '.';
        ::closedir(d);
    }
    // Two entries show the write did not create a second file under a differently encoded name.
    QCOMPARE(files, 2);         // the list and RADIO.INI
    ::unlink(name.constData()); // Qt cannot name it to remove it
}

void TestSettings::executableDirectory_data() {
    // Each row gives an executable's path and the folder expected for it.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::newRow("absolute") << "/opt/corbel/bin/corbel"
                              << "/opt/corbel/bin/";
    // The folder is everything up to and including the last '/', so "/corbel" gives "/".
    QTest::newRow("root") << "/corbel"
                          << "/";
    // A path with no '/' gives an empty string.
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
    // ParseCommandLine returns an empty string on success and an error text otherwise; --port is
    // taken both as two arguments and in the --port=VALUE form.
    QCOMPARE(
        ParseCommandLine({"corbel", "--port", "com1=/dev/pts/3", "--port=COM16=/dev/ttyUSB1"}, p),
        QString());
    // "com1" is stored as "COM1": the port name is kept in upper case.
    QCOMPARE(p.commandLinePorts.at("COM1"), std::string("/dev/pts/3"));
    QCOMPARE(p.commandLinePorts.at("COM16"), std::string("/dev/ttyUSB1"));
    // A --port value without "=DEVICE" is an error.
    QVERIFY(!ParseCommandLine({"corbel", "--port", "COM1"}, p).isEmpty());
    // An option it does not know is an error.
    QVERIFY(!ParseCommandLine({"corbel", "--bogus"}, p).isEmpty());

    // One list to open, anywhere on the line; a second is an error.
    Program q;
    // The list to open may come before other options and is kept in openFile.
    QCOMPARE(ParseCommandLine({"corbel", "club.csv", "--port", "COM2=/dev/pts/4"}, q), QString());
    QCOMPARE(q.openFile, QString("club.csv"));
    // A second list on the same line is an error.
    QVERIFY(!ParseCommandLine({"corbel", "a.dat", "b.dat"}, q).isEmpty());
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
