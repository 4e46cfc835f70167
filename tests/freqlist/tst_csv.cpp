// CSV export and import of the frequency list: the format, every reason a
// file is refused with its line, the separators, quoting and column order
// spreadsheets produce, and the byte-for-byte round trip of an editor list.

#include <cstring>
#include <functional>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "commandsrig.h"
#include "core/ioerror.h"
#include "core/program.h"
#include "fixtures.h"
#include "freqlist/channelcheck.h"
#include "freqlist/commands.h"
#include "freqlist/csv.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/importpreview.h"
#include "freqlist/status.h"

using namespace corbel;
using corbel::test::FakeDialogs;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {

// A fresh program's table: zero bytes, then the defaults.
FrequencyTable freshTable() {
    // Value-initialised first, so any byte the defaults leave alone is zero and two fresh tables
    // compare equal byte for byte.
    FrequencyTable t{};
    ResetFrequencyTable(t);
    return t;
}

// Every byte different, so that any byte an import touches shows.
FrequencyTable patternTable() {
    FrequencyTable t;
    // Byte i is (i·37 + 11) mod 256; for example, byte 0 is 11, byte 1 is 48 and byte 7 is 14.
    // Neighbouring bytes always differ.
    auto* b = reinterpret_cast<std::uint8_t*>(t.data());
    for (std::size_t i = 0; i < sizeof t; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return t;
}

// The line of channel n (1-based) in an export.
QByteArray exportedLine(const FrequencyTable& t, int channel) {
    // Splits at LF. Element 0 is the header, so element n is channel n's line, and chopped(1)
    // drops its CR. For example, channel 7 is element 7.
    return FrequencyCsv(t).split('\n').at(channel).chopped(1);
}

QByteArray readRaw(const QString& path) {
    QFile f(path);
    // A file that cannot be opened yields an empty array, which fails the comparison that uses it.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& data) {
    QFile f(path);
    // QVERIFY and QCOMPARE return only from this helper on failure. The failure is still recorded
    // for the calling test.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// The message of what fn throws, empty when it throws nothing.
template <class Error> QString thrownText(const std::function<void()>& fn) {
    // Only exceptions of type Error are caught; any other type propagates out of the test
    // function.
    try {
        fn();
    } catch (const Error& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestCsv : public QObject {
    Q_OBJECT
  private slots:
    void exportOfDefaults();
    void exportedLines_data();
    void exportedLines();
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
    void roundTripKeepsEveryByte();
    void foreignLayouts_data();
    void foreignLayouts();
    void sizeLimitsByLayout();
    void radioBytesExportedThenRefused_data();
    void radioBytesExportedThenRefused();
    void menuCommands();
    void importGoesThroughThePreview();
    void previewWindow();
    void openFileFromCommandLine();

  private:
    QTemporaryDir dir_;
};

// Defaults export with empty name and type at 118.000. The header plus 100 lines gives 101 line
// ends, and equal CRLF and LF counts show there is no bare LF.
void TestCsv::exportOfDefaults() {
    const QByteArray csv = FrequencyCsv(freshTable());
    QVERIFY(csv.startsWith("Channel,Name,Type,Frequency\r\n1,,,118.000\r\n2,,,118.000\r\n"));
    QVERIFY(csv.endsWith("\r\n100,,,118.000\r\n"));
    QCOMPARE(csv.count("\r\n"), 101);
    QCOMPARE(csv.count('\n'), 101);
}

void TestCsv::exportedLines_data() {
    QTest::addColumn<int>("khz");
    QTest::addColumn<QByteArray>("name"); // six character bytes
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<QByteArray>("line"); // of channel 7
    QTest::newRow("padding blanks go")
        << 121500 << QByteArray("TWR   ") << 6 << QByteArray("7,TWR,ATIS,121.500");
    QTest::newRow("leading blanks stay")
        << 118025 << QByteArray(" GND  ") << 6 << QByteArray("7, GND,ATIS,118.025");
    QTest::newRow("only the valid characters")
        << 136975 << QByteArray("ABCDEF") << 2 << QByteArray("7,AB,ATIS,136.975");
    QTest::newRow("length above 6 shows 6")
        << 108000 << QByteArray("ABCDEF") << 9 << QByteArray("7,ABCDEF,ATIS,108.000");
    QTest::newRow("no name") << 108000 << QByteArray(6, '\0') << 0 << QByteArray("7,,ATIS,108.000");
    // A name of only blanks exports as an empty field.
    QTest::newRow("six blanks") << 108000 << QByteArray(6, ' ') << 6
                                << QByteArray("7,,ATIS,108.000");
    // Fields containing a comma or quote are quoted, and inner quotes are doubled.
    QTest::newRow("comma is quoted")
        << 118000 << QByteArray("A,B   ") << 6 << QByteArray("7,\"A,B\",ATIS,118.000");
    QTest::newRow("quote is doubled")
        << 118000 << QByteArray("6\"IN  ") << 6 << QByteArray("7,\"6\"\"IN\",ATIS,118.000");
    QTest::newRow("semicolon needs no quotes")
        << 118000 << QByteArray("A;B   ") << 6 << QByteArray("7,A;B,ATIS,118.000");
    // Whatever the editor let through is written as it stands.
    QTest::newRow("any frequency")
        << 999999 << QByteArray("X     ") << 6 << QByteArray("7,X,ATIS,999.999");
    QTest::newRow("small frequency")
        << 5 << QByteArray("X     ") << 6 << QByteArray("7,X,ATIS,0.005");
    QTest::newRow("negative frequency")
        << -1500 << QByteArray("X     ") << 6 << QByteArray("7,X,ATIS,-1.500");
}

void TestCsv::exportedLines() {
    QFETCH(int, khz);
    QFETCH(QByteArray, name);
    QFETCH(int, nameLength);
    QFETCH(QByteArray, line);
    FrequencyTable t = freshTable();
    // Index 6 is channel 7. The type "ATIS  " gets typeLength 6 and exports as "ATIS".
    ChannelRecord& r = t[6];
    r = makeRecord(khz, "", "ATIS  ");
    r.nameLength = static_cast<std::uint8_t>(nameLength);
    // The six name bytes are overwritten after nameLength is set, so bytes and length vary
    // independently.
    std::memcpy(r.name, name.constData(), 6);
    QCOMPARE(exportedLine(t, 7), line);
}

void TestCsv::accepted_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("khz");
    QTest::addColumn<QByteArray>("name"); // as stored: six bytes, or empty for length 0
    QTest::addColumn<QByteArray>("type");

    // Each row gives the file, the channel it names, and the record expected in that channel.
    const QByteArray header = "Channel,Name,Type,Frequency\n";
    QTest::newRow("LF") << header + "3,TWR,ATIS,121.500\n"
                        << 3 << 121500 << QByteArray("TWR   ") << QByteArray("ATIS  ");
    QTest::newRow("CRLF") << QByteArray("Channel,Name,Type,Frequency\r\n4,GND,,121.900\r\n") << 4
                          << 121900 << QByteArray("GND   ") << QByteArray();
    QTest::newRow("no line end at the end") << header + "100,APP,RADAR,136.975" << 100 << 136975
                                            << QByteArray("APP   ") << QByteArray("RADAR ");
    // A UTF-8 byte-order mark before the header is skipped.
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + header + "1,TWR,,108.000\n"
                                     << 1 << 108000 << QByteArray("TWR   ") << QByteArray();
    // The separator is taken from the header. With semicolons, a comma inside a field needs no
    // quotes.
    QTest::newRow("semicolons") << QByteArray("Channel;Name;Type;Frequency\r\n9;A,B;C;118.025\r\n")
                                << 9 << 118025 << QByteArray("A,B   ") << QByteArray("C     ");
    // With semicolons a decimal comma is read: 118,025 gives 118025 kHz.
    QTest::newRow("semicolons, decimal comma")
        << QByteArray("\xEF\xBB\xBF"
                      "Channel;Name;Type;Frequency\r\n9;TWR;;118,025\r\n")
        << 9 << 118025 << QByteArray("TWR   ") << QByteArray();
    QTest::newRow("zeros past the third decimal")
        << header + "7,TWR,,121.50000000\n"
        << 7 << 121500 << QByteArray("TWR   ") << QByteArray();
    // Columns are matched by header name, so any order works.
    QTest::newRow("columns in another order")
        << QByteArray("Frequency,Type,Channel,Name\n124.350,ATIS,12,VOLMET\n") << 12 << 124350
        << QByteArray("VOLMET") << QByteArray("ATIS  ");
    QTest::newRow("header in other case, blanks around")
        << QByteArray(" channel ,NAME,type, Frequency\n12,X,Y,124.350\n") << 12 << 124350
        << QByteArray("X     ") << QByteArray("Y     ");
    // "A,""B" unquotes to A,"B and is stored blank-padded to six bytes.
    QTest::newRow("quoted comma and quote")
        << header + "5,\"A,\"\"B\",\"T\",119.000\n"
        << 5 << 119000 << QByteArray("A,\"B  ") << QByteArray("T     ");
    QTest::newRow("quoted empty") << header + "5,\"\",\"\",119.000\n"
                                  << 5 << 119000 << QByteArray() << QByteArray();
    // Trailing blanks of a field are dropped before the length check, so "ABCDEF   " fits.
    QTest::newRow("leading blank kept, padding dropped")
        << header + "6, GND,ABCDEF   ,119.000\n"
        << 6 << 119000 << QByteArray(" GND  ") << QByteArray("ABCDEF");
    QTest::newRow("fewer decimals") << header + "7,A,B,121.5\n"
                                    << 7 << 121500 << QByteArray("A     ") << QByteArray("B     ");
    QTest::newRow("no decimals, blanks around numbers")
        << header + " 8 ,A,B, 121 \n"
        << 8 << 121000 << QByteArray("A     ") << QByteArray("B     ");
    // Leading zeros in the channel are accepted, so 008 is channel 8.
    QTest::newRow("more decimals, all zero")
        << header + "008,A,B,121.50000\n"
        << 8 << 121500 << QByteArray("A     ") << QByteArray("B     ");
    // Lines that are empty or hold only separators and blanks are skipped.
    QTest::newRow("blank lines and separators only")
        << header + "\n,,,\r\n10,A,B,121.525\n\n, ,,\n"
        << 10 << 121525 << QByteArray("A     ") << QByteArray("B     ");
}

void TestCsv::accepted() {
    QFETCH(QByteArray, file);
    QFETCH(int, channel);
    QFETCH(int, khz);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    // The pattern table shows any byte the import should not have touched.
    FrequencyTable t = patternTable();
    const FrequencyTable before = t;
    const CsvResult result = ParseFrequencyCsv(file, t);
    QVERIFY2(result.ok, qPrintable(QString("line %1: %2").arg(result.line).arg(result.message)));
    QCOMPARE(result.line, 0);

    const int n = channel - 1;
    const ChannelRecord& r = t[n];
    QCOMPARE(r.frequency, khz);
    // A non-empty field is stored blank-padded with length 6. An empty one gives length 0 and six
    // zero bytes, replacing the pattern bytes.
    QCOMPARE(r.nameLength, name.isEmpty() ? 0 : 6);
    QCOMPARE(QByteArray(r.name, 6), name.isEmpty() ? QByteArray(6, '\0') : name);
    QCOMPARE(r.typeLength, type.isEmpty() ? 0 : 6);
    QCOMPARE(QByteArray(r.type, 6), type.isEmpty() ? QByteArray(6, '\0') : type);
    // The reserved bytes, and every channel the file does not name, stay.
    QCOMPARE(r.reserved18, before[n].reserved18);
    QCOMPARE(r.reserved19, before[n].reserved19);
    // Compares each other channel's 20-byte record.
    for (int i = 0; i < ChannelCount; ++i)
        if (i != n)
            QVERIFY2(std::memcmp(&t[i], &before[i], 20) == 0, qPrintable(QString::number(i)));
}

void TestCsv::rejected_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    const QByteArray header = "Channel,Name,Type,Frequency\n";
    const QByteArray good = header + "1,TWR,ATIS,118.000\n";
    // Header.
    QTest::newRow("empty file") << QByteArray() << 1
                                << "the file is empty; its first line must be the header "
                                   "Channel,Name,Type,Frequency";
    QTest::newRow("only a byte-order mark")
        << QByteArray("\xEF\xBB\xBF") << 1
        << "the file is empty; its first line must be the header Channel,Name,Type,Frequency";
    // Without a header the first row is read as one, and its "1" is an unknown column.
    QTest::newRow("no header") << QByteArray("1,TWR,ATIS,118.000\n") << 1
                               << "the header has the unknown column \"1\"; it must name "
                                  "Channel, Name, Type and Frequency";
    QTest::newRow("unknown column") << QByteArray("Channel,Name,Type,Frequency,Note\n") << 1
                                    << "the header has the unknown column \"Note\"; it must "
                                       "name Channel, Name, Type and Frequency";
    // Header names match regardless of case, so "name" repeats Name.
    QTest::newRow("column twice") << QByteArray("Channel,Name,Type,name\n") << 1
                                  << "the header names the column Name twice";
    QTest::newRow("column missing")
        << QByteArray("Channel,Name,Type\n1,A,B\n") << 1 << "the header has no column Frequency";
    // Structure.
    QTest::newRow("too few fields") << good + "2,TWR,118.000\n"
                                    << 3 << "the line has 3 fields, the header 4";
    QTest::newRow("too many fields") << good + "2,T,W,R,118.000\n"
                                     << 3 << "the line has 5 fields, the header 4";
    // In a semicolon file, a comma line is a single field.
    QTest::newRow("comma in a semicolon file")
        << QByteArray("Channel;Name;Type;Frequency\n1;A;B;118,000\n2,A,B,118.000\n") << 3
        << "the line has 1 field, the header 4";
    QTest::newRow("quote inside a field")
        << good + "2,TW\"R,,118.000\n"
        << 3 << "a quote stands inside a field that is not quoted";
    QTest::newRow("text after a closing quote") << good + "2,\"TW\"R,,118.000\n"
                                                << 3 << "text follows a closing quote";
    QTest::newRow("quote never closed") << good + "2,\"TWR,,118.000\n3,A,B,118.000\n"
                                        << 3 << "a quoted field is not closed";
    // Channel.
    QTest::newRow("channel not a number") << good + "two,TWR,,118.000\n"
                                          << 3 << "the channel \"two\" is not a number";
    QTest::newRow("channel empty") << good + ",TWR,,118.000\n"
                                   << 3 << "the channel \"\" is not a number";
    // A sign is not accepted, so "-2" is reported as not a number rather than out of range.
    QTest::newRow("channel negative") << good + "-2,TWR,,118.000\n"
                                      << 3 << "the channel \"-2\" is not a number";
    QTest::newRow("channel 0") << good + "0,TWR,,118.000\n"
                               << 3 << "the channel 0 is not from 1 to 100";
    QTest::newRow("channel 101") << good + "101,TWR,,118.000\n"
                                 << 3 << "the channel 101 is not from 1 to 100";
    // Digits beyond int range still count as a number and are reported as out of range.
    QTest::newRow("channel far out") << good + "99999999999,TWR,,118.000\n"
                                     << 3 << "the channel 99999999999 is not from 1 to 100";
    QTest::newRow("channel repeated") << good + "2,A,,118.000\n01,B,,118.000\n"
                                      << 4 << "channel 1 was already given on line 2";
    // Name and type.
    QTest::newRow("name too long") << good + "2,ABCDEFG,,118.000\n"
                                   << 3 << "the name \"ABCDEFG\" is longer than 6 characters";
    // Only printable ASCII is allowed: tab, non-ASCII bytes and DEL are each refused.
    QTest::newRow("name with a tab") << good + "2,A\tB,,118.000\n"
                                     << 3 << "the name has a character that is not printable ASCII";
    QTest::newRow("name in UTF-8") << good + "2,\xC3\x84RA,,118.000\n"
                                   << 3 << "the name has a character that is not printable ASCII";
    QTest::newRow("name with DEL") << good + "2,A\x7F,,118.000\n"
                                   << 3 << "the name has a character that is not printable ASCII";
    QTest::newRow("type too long") << good + "2,A,ABCDEFG,118.000\n"
                                   << 3 << "the type \"ABCDEFG\" is longer than 6 characters";
    QTest::newRow("type with a line break") << good + "2,A,\"AT\nIS\",118.000\n"
                                            << 3
                                            << "the type has a character that is not printable "
                                               "ASCII";
    // Frequency.
    QTest::newRow("frequency not a number") << good + "2,A,B,abc\n"
                                            << 3
                                            << "the frequency \"abc\" is not a number of MHz like "
                                               "121.500";
    QTest::newRow("frequency empty")
        << good + "2,A,B,\n"
        << 3 << "the frequency \"\" is not a number of MHz like 121.500";
    // A plus sign is refused even though the value is in band.
    QTest::newRow("frequency signed") << good + "2,A,B,+121.500\n"
                                      << 3
                                      << "the frequency \"+121.500\" is not a number of MHz like "
                                         "121.500";
    // A non-zero digit after the third decimal is refused as not a number, while zeros there are
    // accepted.
    QTest::newRow("frequency in kHz decimals") << good + "2,A,B,121.5001\n"
                                               << 3
                                               << "the frequency \"121.5001\" is not a number of "
                                                  "MHz like 121.500";
    QTest::newRow("frequency with two points") << good + "2,A,B,121.5.0\n"
                                               << 3
                                               << "the frequency \"121.5.0\" is not a number of "
                                                  "MHz like 121.500";
    QTest::newRow("frequency below the band") << good + "2,A,B,107.975\n"
                                              << 3
                                              << "the frequency 107.975 is not from 108.000 to "
                                                 "136.975 MHz";
    // A whole number is read as MHz: "137" gives 137.000, which is above the band.
    QTest::newRow("frequency above the band") << good + "2,A,B,137\n"
                                              << 3
                                              << "the frequency 137.000 is not from 108.000 to "
                                                 "136.975 MHz";
    // A very large value is shown in the message as 1000000.000.
    QTest::newRow("frequency far above") << good + "2,A,B,99999999999.000\n"
                                         << 3
                                         << "the frequency 1000000.000 is not from 108.000 to "
                                            "136.975 MHz";
    // 121510 kHz is in band but not a multiple of 25.
    QTest::newRow("frequency off the step")
        << good + "2,A,B,121.510\n"
        << 3 << "the frequency 121.510 is not on the 25 kHz step";
    QTest::newRow("a digit past the third decimal")
        << good + "2,A,B,121.5001\n"
        << 3 << "the frequency \"121.5001\" is not a number of MHz like 121.500";
    QTest::newRow("a digit past the sixth decimal")
        << good + "2,A,B,121.5000001\n"
        << 3 << "the frequency \"121.5000001\" is not a number of MHz like 121.500";
    // Line numbers count physical lines: CRLF, blank lines, and line
    // breaks inside quotes.
    QTest::newRow("line after CRLF and blank lines")
        << QByteArray("Channel,Name,Type,Frequency\r\n1,A,B,118.000\r\n\r\n2,A,B,1\r\n") << 4
        << "the frequency 1.000 is not from 108.000 to 136.975 MHz";
    QTest::newRow("line after a quoted line break")
        << QByteArray("Name,\"Chan\nnel\",Type,Frequency\n") << 1
        << "the header has the unknown column \"Chan?nel\"; it must name Channel, Name, Type and "
           "Frequency";
    QTest::newRow("a quoted line break counts from its record's line")
        << good + "2,\"A\nB\",C,118.000\n3,A,B,1\n"
        << 3 << "the name has a character that is not printable ASCII";
    // The foreign layouts: a missing needed column, a row that cannot be read.
    const QByteArray radio = "Location,Name,Frequency,Duplex,Offset,Tone\n";
    QTest::newRow("radio layout without Frequency")
        << QByteArray("Location,Name,Duplex\n0,A,\n") << 1 << "the header has no column Frequency";
    QTest::newRow("airport layout without frequency_mhz")
        << QByteArray("id,airport_ref,airport_ident,type,description\n") << 1
        << "the header has no column frequency_mhz";
    // In a foreign layout, a row whose frequency is not a number refuses the whole file, while an
    // out-of-band row is only skipped.
    QTest::newRow("radio layout, no number for the frequency")
        << radio + "1,TWR,118.1,,0,\n2,GND,,,0,\n"
        << 3 << "the frequency \"\" is not a number of MHz like 121.500";
    QTest::newRow("radio layout, Location not a number")
        << radio + "one,TWR,118.1,,0,\n"
        << 2 << "the Location \"one\" is not a number";
    QTest::newRow("airport layout, text for the frequency")
        << QByteArray("id,airport_ref,airport_ident,type,description,frequency_mhz\n"
                      "1,2,EDDF,TWR,Tower,119.9\n3,4,EDDF,ATIS,Info,n/a\n")
        << 3 << "the frequency \"n/a\" is not a number of MHz like 121.500";
    QTest::newRow("last of many") << [&] {
        QByteArray f = header;
        for (int c = 1; c <= 100; ++c) f += QByteArray::number(c) + ",A,B,118.000\n";
        return f + "50,A,B,118.000\n";
    }() << 102 << "channel 50 was already given on line 51";
}

void TestCsv::rejected() {
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, message);
    FrequencyTable t = patternTable();
    // Every refusal leaves the target table byte-for-byte unchanged.
    const CsvResult result = ParseFrequencyCsv(file, t);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message);
    QCOMPARE(result.line, line);
    QCOMPARE(tableBytes(t), tableBytes(patternTable()));
}

// The two foreign layouts: what each row becomes, or why it is skipped.
// rows: "channel name type MHz" per imported row, notes after " | ";
// skipped: "line: reason".
void TestCsv::foreignLayouts_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("airports");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QStringList>("unused");

    const QByteArray radio = "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,"
                             "DtcsCode,DtcsPolarity,Mode,TStep,Skip,Comment\r\n";
    const QStringList radioUnused{"Duplex",    "Offset",   "Tone",         "rToneFreq",
                                  "cToneFreq", "DtcsCode", "DtcsPolarity", "Mode",
                                  "TStep",     "Skip",     "Comment"};
    // Only Location, Name and Frequency vary; the other columns carry fixed values.
    auto radioRow = [](const char* location, const char* name, const char* mhz) {
        return QByteArray(location) + ',' + name + ',' + mhz +
               ",,0.000000,,88.5,88.5,023,NN,AM,25.00,,Tower\r\n";
    };
    QTest::newRow("radio layout, 1-based")
        << radio + radioRow("1", "TOWER", "118.100000") + radioRow("3", "GROUND", "121.900000") << 1
        << "" << QStringList{"1 TOWER - 118.100", "3 GROUND - 121.900"} << QStringList{}
        << radioUnused;
    QTest::newRow("radio layout, 0-based when a Location is 0")
        << radio + radioRow("1", "B", "118.100000") + radioRow("0", "A", "118.000000") +
               radioRow("99", "LAST", "136.975000") + radioRow("100", "OVER", "136.975000")
        << 1 << "" << QStringList{"2 B - 118.100", "1 A - 118.000", "100 LAST - 136.975"}
        << QStringList{"5: Location 100 is no channel of this radio (1 to 100)"} << radioUnused;
    QTest::newRow("radio layout, off the band and cut names")
        << radio + radioRow("1", "SIMPLEX", "146.520000") + radioRow("2", "FRANKFURT", "119.900")
        << 1 << "" << QStringList{"2 FRANKF - 119.900 | name \"FRANKFURT\" cut to \"FRANKF\""}
        << QStringList{"2: 146.520 is outside 108.000 to 136.975"} << radioUnused;

    const QByteArray airports = "\"id\",\"airport_ref\",\"airport_ident\",\"type\","
                                "\"description\",\"frequency_mhz\"\n";
    const QStringList airportsUnused{"id", "airport_ref", "description"};
    // The ident becomes the name and the type the type. Rows are numbered by position, not by any
    // column.
    auto airportRow = [](const char* ident, const char* type, const char* mhz) {
        return QByteArray("70000,2212,\"") + ident + "\",\"" + type + "\",\"" + ident +
               " service\"," + mhz + '\n';
    };
    QTest::newRow("8.33 kHz channel names")
        << airports + airportRow("EDDF", "ATIS", "118.005") + airportRow("EDDF", "TWR", "121.530") +
               airportRow("EDDF", "APP", "118.010") + airportRow("EDDF", "GND", "121.500") +
               airportRow("EDDF", "DEL", "118.025") + airportRow("EDDF", "X", "118.012") +
               airportRow("EDDF", "Y", "118.0083333")
        << 1 << ""
        << QStringList{"1 EDDF ATIS 118.000 | 118.005 is the 8.33 kHz channel name of 118.000 MHz",
                       "2 EDDF TWR 121.525 | 121.530 is the 8.33 kHz channel name of 121.525 MHz",
                       "3 EDDF GND 121.500", "4 EDDF DEL 118.025"}
        << QStringList{"4: 118.010 is an 8.33 kHz channel (118.0083 MHz) that this radio cannot "
                       "tune",
                       "7: 118.012 is off the 25 kHz step: an 8.33 kHz channel that this radio "
                       "cannot tune",
                       "8: 118.0083333 is off the 25 kHz step: an 8.33 kHz channel that this radio "
                       "cannot tune"}
        << airportsUnused;
    QTest::newRow("from channel 99: no channel left, a skipped row takes none")
        << airports + airportRow("EDDM", "ATIS", "123.125") + airportRow("EDDM", "TWR", "140.000") +
               airportRow("EDDM", "GND", "121.775") + airportRow("EDDM", "DEL", "121.725")
        << 99 << "" << QStringList{"99 EDDM ATIS 123.125", "100 EDDM GND 121.775"}
        << QStringList{"3: 140.000 is outside 108.000 to 136.975", "5: no channel left"}
        << airportsUnused;
    // The filter is trimmed and matched regardless of case. Rows come out in filter order, all
    // EDDM rows before EDDF. The KJFK row with no number is never read, so it refuses nothing, and
    // EDDX gets a note.
    QTest::newRow("airport filter, in its order; other airports are not read")
        << airports + airportRow("EDDF", "TWR", "119.900") + airportRow("EDDM", "TWR", "118.700") +
               airportRow("KJFK", "TWR", "no number") + airportRow("EDDF", "ATIS", "118.025") +
               airportRow("EDDM", "APP/DEP", "120.775")
        << 1 << "eddm, EDDF,EDDX"
        << QStringList{"1 EDDM TWR 118.700",
                       "2 EDDM APP/DE 120.775 | type \"APP/DEP\" cut to \"APP/DE\"",
                       "3 EDDF TWR 119.900", "4 EDDF ATIS 118.025"}
        << QStringList{} << airportsUnused;
}

// The whole world's airport-frequency file is larger than any list and is
// filtered by airport; a list of the other layouts over 1 MiB is not one.
void TestCsv::sizeLimitsByLayout() {
    // Appends rows until the file passes 1 MiB, then one EDDF row. The airport layout is not
    // refused for size, and the filter keeps only that last row.
    QByteArray world = "id,airport_ref,airport_ident,type,description,frequency_mhz\n";
    for (int i = 0; world.size() <= 1024 * 1024; ++i)
        world += QByteArray::number(i) + ",1,K" + QByteArray::number(i % 9000) +
                 ",TWR,TOWER OF A LARGE AIRPORT FAR AWAY,118.1\n";
    world += "9999999,2,EDDF,TWR,FRANKFURT TOWER,119.900\n";
    CsvOptions options;
    options.airports = {"EDDF"};
    const CsvImport airports = ReadFrequencyCsv(world, options);
    QVERIFY2(airports.ok, qPrintable(airports.message));
    QCOMPARE(airports.rows.size(), 1);
    QCOMPARE(airports.rows[0].frequency, 119900);

    for (const QByteArray& header :
         {QByteArray("Channel,Name,Type,Frequency\n"), QByteArray("Location,Name,Frequency\n")}) {
        // One MiB of line ends after a channel or radio header is refused by size alone.
        const CsvImport list = ReadFrequencyCsv(header + QByteArray(1024 * 1024, '\n'));
        QVERIFY(!list.ok);
        QCOMPARE(list.message, QString("the file is larger than a frequency list can be"));
    }
}

void TestCsv::foreignLayouts() {
    QFETCH(QByteArray, file);
    QFETCH(int, first);
    QFETCH(QString, airports);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, skipped);
    QFETCH(QStringList, unused);
    CsvOptions options;
    options.firstChannel = first;
    // An empty filter string splits to an empty list, which means no filter.
    options.airports = airports.split(',', Qt::SkipEmptyParts);
    const CsvImport import = ReadFrequencyCsv(file, options);
    QVERIFY2(import.ok, qPrintable(import.message));
    QStringList gotRows, gotSkipped;
    for (const CsvRow& r : import.rows) {
        // Formats each row as channel, name or "-", type or "-", and MHz to three decimals.
        QString text = QStringLiteral("%1 %2 %3 %4")
                           .arg(r.channel)
                           .arg(r.name.isEmpty() ? "-" : QString::fromLatin1(r.name),
                                r.type.isEmpty() ? "-" : QString::fromLatin1(r.type))
                           .arg(r.frequency / 1000.0, 0, 'f', 3);
        if (!r.notes.isEmpty()) text += " | " + r.notes.join("; ");
        gotRows << text;
    }
    for (const CsvSkip& k : import.skipped)
        gotSkipped << QStringLiteral("%1: %2").arg(k.line).arg(k.reason);
    QCOMPARE(gotRows, rows);
    QCOMPARE(gotSkipped, skipped);
    QCOMPARE(import.unusedColumns, unused);
    if (airports.contains("EDDX"))
        QCOMPARE(import.notes, QStringList{"no rows for the airport EDDX"});

    // Into the table: the named channels change, as the editor stores them.
    FrequencyTable t = patternTable();
    // Channels the import does not name keep their pattern bytes.
    ApplyCsvImport(import, t);
    const std::vector<bool> named = import.named();
    for (int n = 0; n < ChannelCount; ++n) {
        if (!named[n]) {
            QVERIFY(std::memcmp(&t[n], &patternTable()[n], 20) == 0);
            continue;
        }
        // Each named channel must be on the 25 kHz step, and ChannelsRadioWouldChange over the
        // named mask must find nothing.
        QCOMPARE(t[n].frequency % 25, 0);
        QVERIFY(ChannelsRadioWouldChange(t, &named).isEmpty());
    }
}

// A list made with the editor, saved, exported, imported into a fresh
// table and saved again gives the same file.
void TestCsv::roundTripKeepsEveryByte() {
    // The table starts from the defaults, as in a new program.
    Program program;
    program.table = freshTable();
    struct Entry {
        int index;
        const char* name;
        const char* type;
        const char* mhz;
    };
    // What typing into the editor's fields stores; channels it leaves alone
    // keep empty names and types of length 0, and so does the type of 2.
    const Entry typed[] = {{0, "TWR", "ATIS", "121.500"},  {1, "GND", nullptr, "121.900"},
                           {2, "A,B", "6\"IN", "108.000"}, {3, " LEAD", "ABCDEFGH", "136.975"},
                           {4, "", "X", "118.025"},        {98, "=:;'~", "{}|", "130.450"}};
    // StoreShortText fills name and type as the editor fields do; "ABCDEFGH" comes out of the
    // export as ABCDEF. A null type leaves index 1's type untouched.
    for (const Entry& e : typed) {
        ChannelRecord& r = program.table[e.index];
        StoreShortText(QString::fromLatin1(e.name), r.nameLength, r.name);
        if (e.type) StoreShortText(QString::fromLatin1(e.type), r.typeLength, r.type);
        r.frequency = ParseFrequencyField(QString::fromLatin1(e.mhz));
    }
    QCOMPARE(program.table[4].nameLength, 6); // an emptied field stores six blanks ...
    QCOMPARE(QByteArray(program.table[4].name, 6), QByteArray("      "));
    // ... which comes back as no name: blank names are not round-tripped.
    StoreShortText("Z", program.table[4].nameLength, program.table[4].name);

    const QString dat = dir_.filePath("editor.dat");
    // Reading back into the pattern table shows that the file replaces every byte.
    WriteFrequencyFile(program.table, dat);
    FrequencyTable read = patternTable();
    ReadFrequencyFile(read, dat);
    const QByteArray csv = FrequencyCsv(read);
    QVERIFY(csv.contains("\r\n3,\"A,B\",\"6\"\"IN\",108.000\r\n"));
    QVERIFY(csv.contains("\r\n4, LEAD,ABCDEF,136.975\r\n"));

    // The import goes into a fresh table and is saved again. The result must be the same 2000
    // bytes, and a second export must equal the first.
    FrequencyTable imported = freshTable();
    const CsvResult result = ParseFrequencyCsv(csv, imported);
    QVERIFY2(result.ok, qPrintable(result.message));
    const QString again = dir_.filePath("again.dat");
    WriteFrequencyFile(imported, again);
    QCOMPARE(readRaw(again).size(), 2000);
    QCOMPARE(readRaw(again).toHex(), readRaw(dat).toHex());
    QCOMPARE(FrequencyCsv(imported), csv);

    // The same into the table New leaves, which keeps the old characters
    // behind names of length 0.
    FrequencyTable afterNew = read;
    ResetFrequencyTable(afterNew);
    QVERIFY(ParseFrequencyCsv(csv, afterNew).ok);
    QCOMPARE(tableBytes(afterNew).toHex(), readRaw(dat).toHex());
}

// Names a radio sent with bytes the download lets through (it looks only
// at the first character): exported as they stand, refused on import.
void TestCsv::radioBytesExportedThenRefused_data() {
    QTest::addColumn<QByteArray>("name"); // six bytes as downloaded
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("zero bytes behind")
        << QByteArray("AB\0\0\0\0", 6) << QByteArray("AB\0\0\0\0", 6);
    QTest::newRow("Latin-1 letter, written in UTF-8")
        << QByteArray("K\xC4RN  ") << QByteArray("K\xC3\x84RN");
    QTest::newRow("DEL first") << QByteArray("\x7FX    ") << QByteArray("\x7FX");
    QTest::newRow("control character") << QByteArray("A\x01  B ") << QByteArray("A\x01  B");
    QTest::newRow("line break, quoted") << QByteArray("A\r\nB  ") << QByteArray("\"A\r\nB\"");
}

void TestCsv::radioBytesExportedThenRefused() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, field);
    FrequencyTable t = freshTable();
    // The download's correction keeps these name bytes, so the export meets them.
    ChannelRecord downloaded = makeRecord(118000, "", "APP   ");
    std::memcpy(downloaded.name, name.constData(), 6);
    CorrectDownloadedRecord(downloaded);
    QCOMPARE(QByteArray(downloaded.name, 6), name); // the download kept it
    t[4] = downloaded;

    const QByteArray csv = FrequencyCsv(t);
    // The name goes out as it stands, zero and control bytes included; only the line break is
    // quoted.
    QVERIFY(csv.contains("\r\n5," + field + ",APP,118.000\r\n"));
    QVERIFY(csv.contains("\r\n6,,,118.000\r\n")); // later lines unharmed

    FrequencyTable target = patternTable();
    const CsvResult result = ParseFrequencyCsv(csv, target);
    QVERIFY(!result.ok);
    QCOMPARE(result.line, 6);
    QCOMPARE(result.message, QString("the name has a character that is not printable ASCII"));
    QCOMPARE(tableBytes(target), tableBytes(patternTable()));
}

void TestCsv::menuCommands() {
    test::CommandsRig rig;
    MarkTableSaved(rig.program);
    Program& program = rig.program;
    FakeDialogs& dialogs = rig.dialogs;
    FreqListCommands& commands = rig.commands;
    program.freqFilename = dir_.filePath("club.dat");
    int notices = 0;
    // Counts onTableStateChanged calls: exports raise none, and each of the four imports below
    // raises one, refused ones included.
    commands.onTableStateChanged = [&] { ++notices; };
    program.table[0] = makeRecord(121500, "TWR   ", "ATIS  ");

    // Export: cancelled writes nothing; otherwise the whole list, atomically.
    commands.ExportCSV1Click();
    QCOMPARE(dialogs.exportAsked, 1);
    dialogs.exportAnswer = dir_.filePath("list.csv");
    // The "old" file is replaced, and no other list.csv* file is left beside it.
    writeRaw(dialogs.exportAnswer, "old");
    commands.ExportCSV1Click();
    QCOMPARE(readRaw(dialogs.exportAnswer), FrequencyCsv(program.table));
    QCOMPARE(QDir(dir_.path()).entryList({"list.csv*"}, QDir::Files), QStringList{"list.csv"});
    QVERIFY(HasUnsavedChanges(program)); // an export saves nothing
    // A folder that does not exist makes the export throw EInOutError.
    dialogs.exportAnswer = dir_.filePath("missing/list.csv");
    QCOMPARE(thrownText<EInOutError>([&] { commands.ExportCSV1Click(); }),
             QString("Invalid filename"));
    QCOMPARE(notices, 0);

    // Import: a refused file names itself and its line, and changes nothing.
    const FrequencyTable before = program.table;
    dialogs.importAnswer = dir_.filePath("bad.csv");
    writeRaw(dialogs.importAnswer, "Channel,Name,Type,Frequency\n1,A,B,118.000\n2,A,B,140.000\n");
    // The message names the file and line, the reason, and "Nothing was imported".
    QCOMPARE(thrownText<CsvError>([&] { commands.ImportCSV1Click(); }),
             QString("bad.csv, line 3: the frequency 140.000 is not from 108.000 to 136.975 MHz. "
                     "Nothing was imported"));
    QCOMPARE(tableBytes(program.table), tableBytes(before));
    QCOMPARE(notices, 1);

    dialogs.importAnswer = dir_.filePath("huge.csv");
    writeRaw(dialogs.importAnswer,
             "Channel,Name,Type,Frequency\n" + QByteArray(1024 * 1024 + 1, '\n'));
    QCOMPARE(thrownText<CsvError>([&] { commands.ImportCSV1Click(); }),
             QString("huge.csv: the file is larger than a frequency list can be. Nothing was "
                     "imported"));
    dialogs.importAnswer = dir_.filePath("absent.csv");
    QCOMPARE(thrownText<EInOutError>([&] { commands.ImportCSV1Click(); }),
             QString("File not found"));
    QCOMPARE(tableBytes(program.table), tableBytes(before));

    // A good file: its channels replace theirs; the database file stays.
    dialogs.importAnswer = dir_.filePath("good.csv");
    // Only channel 2 is named, so the other records stay as they were.
    writeRaw(dialogs.importAnswer, "Channel,Name,Type,Frequency\r\n2,APP,,119.100\r\n");
    commands.ImportCSV1Click();
    QCOMPARE(program.table[1].frequency, 119100);
    QCOMPARE(QByteArray(program.table[1].name, 6), QByteArray("APP   "));
    QVERIFY(std::memcmp(&program.table[0], &before[0], 20) == 0);
    QCOMPARE(program.freqFilename, dir_.filePath("club.dat"));
    // The import leaves freqFilename alone and never writes that file.
    QVERIFY(!QFile::exists(program.freqFilename));
    QCOMPARE(dialogs.importAsked, 4);
    QCOMPARE(notices, 4);

    // Refused inside a running transfer, like the other file commands.
    program.transferRunning = true;
    commands.ImportCSV1Click();
    commands.ExportCSV1Click();
    QCOMPARE(dialogs.importAsked, 4);
    QCOMPARE(dialogs.exportAsked, 3);
    program.transferRunning = false;
}

namespace {
const QByteArray AirportFile = "id,airport_ref,airport_ident,type,description,frequency_mhz\n"
                               "1,10,EDDF,TWR,Tower,119.900\n"
                               "2,11,EDDM,TWR,Tower,118.700\n"
                               "3,10,EDDF,ATIS,ATIS,118.005\n"
                               "4,10,EDDF,APP,Approach,118.010\n";
}

// The window's import: a preview first; Cancel changes nothing, OK imports
// with the first channel and airport filter it ended with.
void TestCsv::importGoesThroughThePreview() {
    test::CommandsRig rig;
    MarkTableSaved(rig.program);
    Program& program = rig.program;
    FakeDialogs& dialogs = rig.dialogs;
    FreqListCommands& commands = rig.commands;
    dialogs.importAnswer = dir_.filePath("airports.csv");
    writeRaw(dialogs.importAnswer, AirportFile);

    // Cancel in the preview leaves the rig's default table.
    dialogs.previewAnswer = false;
    commands.ImportCSV1Click();
    QCOMPARE(dialogs.previewed, QStringList{"airports.csv"});
    QCOMPARE(tableBytes(program.table), tableBytes(freshTable()));

    dialogs.previewAnswer = true;
    // Options mean first channel 10 and airports EDDF, as previewOptions shows afterwards.
    dialogs.previewChoice = CsvOptions{10, {"EDDF"}};
    commands.ImportCSV1Click();
    FrequencyTable expected = freshTable();
    ApplyCsvImport(ReadFrequencyCsv(AirportFile, CsvOptions{10, {"EDDF"}}), expected);
    QCOMPARE(tableBytes(program.table), tableBytes(expected));
    // EDDF TWR goes to channel 10 and ATIS to channel 11 at 118.000. APP is skipped, so index 11
    // keeps the defaults: 118000 and a zero name.
    QCOMPARE(program.table[9].frequency, 119900);
    QCOMPARE(QByteArray(program.table[10].name, 6), QByteArray("EDDF  "));
    QCOMPARE(program.table[10].frequency, 118000);
    QCOMPARE(program.table[11].frequency, 118000); // the 8.33 kHz channel took none
    QCOMPARE(QByteArray(program.table[11].name, 6), QByteArray(6, '\0'));
    QVERIFY(HasUnsavedChanges(program));
    // The next preview starts from where this one ended.
    program.table = freshTable();
    commands.ImportCSV1Click();
    QCOMPARE(dialogs.previewOptions.firstChannel, 10);
    QCOMPARE(dialogs.previewOptions.airports, QStringList{"EDDF"});
}

void TestCsv::previewWindow() {
    // Joins every cell with '|', and missing items give empty text.
    auto rowText = [](const QTableWidget* t, int row) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << (t->item(row, c) ? t->item(row, c)->text() : QString());
        return cells.join('|');
    };
    // The columns are file line, channel or "skipped", name, type, MHz and notes.
    TImportPreview preview("airports.csv", AirportFile, {});
    QVERIFY(preview.FirstChannel->isEnabled());
    QCOMPARE(preview.Rows->rowCount(), 4);
    QCOMPARE(rowText(preview.Rows, 0), QString("2|1|EDDF|TWR|119.900|"));
    QCOMPARE(rowText(preview.Rows, 2),
             QString("4|3|EDDF|ATIS|118.000|118.005 is the 8.33 kHz channel name of 118.000 MHz"));
    QCOMPARE(rowText(preview.Rows, 3),
             QString("5|skipped||||118.010 is an 8.33 kHz channel (118.0083 MHz) that this radio "
                     "cannot tune"));
    QVERIFY(preview.Summary->text().contains("airport-frequency layout; columns not used: id, "
                                             "airport_ref, description"));
    QVERIFY(preview.Summary->text().contains("3 rows imported, 1 skipped"));

    preview.FirstChannel->setValue(99);
    preview.Airports->setText("eddm, eddf");
    QCOMPARE(rowText(preview.Rows, 0), QString("3|99|EDDM|TWR|118.700|"));
    QCOMPARE(rowText(preview.Rows, 1), QString("2|100|EDDF|TWR|119.900|"));
    QCOMPARE(rowText(preview.Rows, 2), QString("4|skipped||||no channel left"));
    QCOMPARE(preview.options().airports, (QStringList{"EDDM", "EDDF"}));
    // Skipped rows do not disable OK.
    QVERIFY(preview.Buttons->button(QDialogButtonBox::Ok)->isEnabled());

    // Our own layout names its channels: no first channel, no filter.
    TImportPreview own("own.csv", "Channel,Name,Type,Frequency\n3,TWR,,118.000\n", {});
    QVERIFY(!own.FirstChannel->isEnabled());
    QVERIFY(!own.Airports->isEnabled());
    QCOMPARE(rowText(own.Rows, 0), QString("2|3|TWR||118.000|"));

    TImportPreview bad("bad.csv", AirportFile + "5,12,KJFK,TWR,Tower,\n", {});
    QVERIFY(!bad.Buttons->button(QDialogButtonBox::Ok)->isEnabled());
    QVERIFY2(bad.Summary->text().startsWith("bad.csv, line 6: the frequency"),
             qPrintable(bad.Summary->text()));

    // A paste: our own layout's rows go from the first channel on, which
    // the field changes; past channel 100 nothing can be pasted.
    CsvOptions paste;
    paste.renumber = true;
    paste.firstChannel = 20;
    // With renumber, rows keep their spacing from the first channel: 3 and 5 become 20 and 22. At
    // 30 they become 30 and 32, and at 99 channel 5 would be 101, so OK is disabled.
    TImportPreview pasted("Clipboard",
                          "Channel,Name,Type,Frequency\n3,TWR,,118.000\n5,GND,,121.900\n", paste);
    QVERIFY(pasted.FirstChannel->isEnabled());
    QCOMPARE(rowText(pasted.Rows, 0), QString("2|20|TWR||118.000|"));
    QCOMPARE(rowText(pasted.Rows, 1), QString("3|22|GND||121.900|"));
    pasted.FirstChannel->setValue(30);
    QCOMPARE(rowText(pasted.Rows, 1), QString("3|32|GND||121.900|"));
    QVERIFY(pasted.options().renumber);
    pasted.FirstChannel->setValue(99);
    QVERIFY(!pasted.Buttons->button(QDialogButtonBox::Ok)->isEnabled());
}

// `corbel FILE`: a database file opens as the list of the file, a CSV file
// goes through the preview into the list.
void TestCsv::openFileFromCommandLine() {
    test::CommandsRig rig;
    MarkTableSaved(rig.program);
    Program& program = rig.program;
    FakeDialogs& dialogs = rig.dialogs;
    FreqListCommands& commands = rig.commands;
    const TFreqEdit& editor = rig.editor;
    FrequencyTable stored = freshTable();
    stored[0] = makeRecord(121500, "TWR   ", "ATIS  ");
    const QString dat = dir_.filePath("club.dat");
    WriteFrequencyFile(stored, dat);

    // A .dat path opens as the list, takes the file name, counts as saved and leaves the editor
    // hidden.
    commands.OpenFile(dat);
    QCOMPARE(tableBytes(program.table), tableBytes(stored));
    QCOMPARE(program.freqFilename, dat);
    QVERIFY(!HasUnsavedChanges(program));
    QVERIFY(!editor.isVisible());

    const QString csv = dir_.filePath("AIRPORTS.CSV");
    writeRaw(csv, AirportFile);
    // The upper-case .CSV extension still goes through the preview. Its first row lands in channel
    // 1, the database file name stays, and the list becomes unsaved.
    commands.OpenFile(csv);
    QCOMPARE(dialogs.previewed, QStringList{"AIRPORTS.CSV"});
    QCOMPARE(program.table[0].frequency, 119900);
    QCOMPARE(program.freqFilename, dat);
    QVERIFY(HasUnsavedChanges(program));
}

QTEST_MAIN(TestCsv)
#include "tst_csv.moc"
