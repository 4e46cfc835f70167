// The table's undo history and the editor's list operations as plain
// logic: moves, clear, find, and the CSV text that copy and paste carry.

#include <QTest>

#include "fixtures.h"
#include "freqlist/csv.h"
#include "freqlist/freqtable.h"
#include "freqlist/tableedit.h"
#include "freqlist/tablehistory.h"

using namespace corbel;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {

// Channel n (1-based) named "CHn" with type "T" and 118.000 + n * 25 kHz, so
// that every record differs and its name tells where it came from.
FrequencyTable numbered() {
    // The table is value-initialised before the loop fills it; for i = 0 the loop gives CH1 at
    // 118025 (118.025 MHz), and the highest channel number the tests use, 100, gives 120500.
    FrequencyTable t{};
    for (int i = 0; i < ChannelCount; ++i) {
        const QByteArray name = "CH" + QByteArray::number(i + 1);
        t[static_cast<std::size_t>(i)] = makeRecord(118000 + 25 * (i + 1), name.constData(), "T");
    }
    return t;
}

// The names of channels 1 to n, to compare orders.
QStringList names(const FrequencyTable& t, int n = 6) {
    QStringList l;
    for (int i = 0; i < n; ++i) {
        const ChannelRecord& r = t[static_cast<std::size_t>(i)];
        // Only the first nameLength bytes are read, so bytes past the name's length never show up
        // in the compared orders.
        l << QString::fromLatin1(r.name, r.nameLength);
    }
    return l;
}

// The table is taken by value, so the caller's copy stays as it was; every record made here has
// 121500 and an empty type, and only its name tells the steps apart.
FrequencyTable withName(FrequencyTable t, int index, const char* name) {
    t[static_cast<std::size_t>(index)] = makeRecord(121500, name, "");
    return t;
}

} // namespace

// Each private slot runs as a test, and a slot ending in _data supplies the rows that QFETCH reads
// in the slot of the same name without that suffix.
class TestTableEdit : public QObject {
    Q_OBJECT
  private slots:
    void historyUndoesAndRedoesSteps();
    void historyKeepsManySteps();
    void historyKeepsUnrecordedChange();
    void moves_data();
    void moves();
    void clearLeavesWhatNewLeaves();
    void find_data();
    void find();
    void copiedCsv();
    void pastedRowsGoFromTheFirstChannel_data();
    void pastedRowsGoFromTheFirstChannel();
};

void TestTableEdit::historyUndoesAndRedoesSteps() {
    const FrequencyTable start = numbered();
    TableHistory history(start);
    QVERIFY(!history.canUndo());
    // Recording a table equal to the current state returns false and adds no step, which is why
    // canUndo is still false before the first real change.
    QVERIFY(!history.record("Nothing", start)); // unchanged: no step

    const FrequencyTable a = withName(start, 0, "A");
    const FrequencyTable b = withName(a, 1, "B");
    QVERIFY(history.record("Import CSV", a));
    QVERIFY(history.record("Paste", b));
    QCOMPARE(history.undoName(), QString("Paste"));

    // The history hands states back through this working copy; undo and redo overwrite it and
    // return whether a step existed.
    FrequencyTable table = b;
    QVERIFY(history.undo(table));
    QCOMPARE(tableBytes(table), tableBytes(a));
    QCOMPARE(history.undoName(), QString("Import CSV"));
    QCOMPARE(history.redoName(), QString("Paste"));
    QVERIFY(history.undo(table));
    QCOMPARE(tableBytes(table), tableBytes(start));
    // With no step left, undo returns false and the comparison below shows the table is left as it
    // was.
    QVERIFY(!history.undo(table));
    QCOMPARE(tableBytes(table), tableBytes(start));

    QVERIFY(history.redo(table));
    QVERIFY(history.redo(table));
    QCOMPARE(tableBytes(table), tableBytes(b));
    QVERIFY(!history.redo(table));

    // A new step after an undo drops what could have been redone.
    QVERIFY(history.undo(table));
    // After the undo, table equals a, so c is a with channel 3 renamed; undoing c must land on a,
    // not on b, which the new step dropped.
    const FrequencyTable c = withName(table, 2, "C");
    QVERIFY(history.record("Clear channel 3", c));
    QVERIFY(!history.canRedo());
    table = c;
    QVERIFY(history.undo(table));
    QCOMPARE(tableBytes(table), tableBytes(a));
}

// One step per keystroke in the editor: at least a hundred stay undoable,
// and a small depth drops the oldest steps first.
void TestTableEdit::historyKeepsManySteps() {
    const FrequencyTable start = numbered();
    TableHistory history(start);
    QVERIFY(history.depth() >= 100);
    FrequencyTable table = start;
    for (int i = 0; i < 150; ++i) {
        // Every pass changes channel 1's frequency, so each record call is a real step; passes 0
        // and 149 write 120000 and 123725.
        table[0].frequency = 120000 + i * 25;
        QVERIFY(history.record("Edit channel 1 frequency", table));
    }
    // Undo is repeated until it returns false, and the comparison then asks that all 150 edits
    // were undone.
    while (history.undo(table)) {
    }
    QCOMPARE(tableBytes(table), tableBytes(start));

    // With depth 2, the four steps after start leave only the last two undoable: from states[4],
    // two undos reach states[2], and the steps to states[1] and states[2] are gone.
    TableHistory shallow(start, 2);
    FrequencyTable t = start;
    std::vector<FrequencyTable> states{start};
    for (int i = 0; i < 4; ++i) {
        t = withName(t, i, "X");
        shallow.record("step", t);
        states.push_back(t);
    }
    while (shallow.undo(t)) {
    }
    QCOMPARE(tableBytes(t), tableBytes(states[2]));
}

void TestTableEdit::historyKeepsUnrecordedChange() {
    const FrequencyTable start = numbered();
    TableHistory history(start);
    FrequencyTable table = withName(start, 0, "A");
    history.record("Paste", table);
    // Channel 6 is renamed without a record call, so the history's newest state still has only the
    // A.
    const FrequencyTable unrecorded = withName(table, 5, "Z");
    table = unrecorded;
    // Undo goes back to the recorded Paste state, and redo brings back the unrecorded Z as well,
    // so undo keeps the table it was given as the state to redo.
    QVERIFY(history.undo(table));
    QCOMPARE(tableBytes(table), tableBytes(withName(start, 0, "A")));
    QVERIFY(history.redo(table));
    QCOMPARE(tableBytes(table), tableBytes(unrecorded));
}

void TestTableEdit::moves_data() {
    QTest::addColumn<QList<int>>("selected"); // 1-based lines
    QTest::addColumn<int>("delta");           // Alt+Up -1, Alt+Down +1; 0: a drop
    QTest::addColumn<int>("before");          // the drop goes in front of this line
    QTest::addColumn<QStringList>("order");   // channels 1 to 6 afterwards
    QTest::addColumn<QList<int>>("now");      // where the moved ones stand (1-based)

    const QStringList unchanged{"CH1", "CH2", "CH3", "CH4", "CH5", "CH6"};
    QTest::newRow("Alt+Up at channel 1 does nothing")
        << QList<int>{1} << -1 << 0 << unchanged << QList<int>{};
    QTest::newRow("Alt+Up of 1 and 3 does nothing")
        << QList<int>{1, 3} << -1 << 0 << unchanged << QList<int>{};
    QTest::newRow("Alt+Down at channel 100 does nothing")
        << QList<int>{100} << 1 << 0 << unchanged << QList<int>{};
    QTest::newRow("Alt+Up swaps with the neighbour")
        << QList<int>{3} << -1 << 0 << QStringList{"CH1", "CH3", "CH2", "CH4", "CH5", "CH6"}
        << QList<int>{2};
    QTest::newRow("Alt+Down moves a block")
        << QList<int>{2, 3} << 1 << 0 << QStringList{"CH1", "CH4", "CH2", "CH3", "CH5", "CH6"}
        << QList<int>{3, 4};
    // Lines apart each move one step on their own: 1 goes to 2 and 4 goes to 5, and CH2 and CH5
    // fill the places they left.
    QTest::newRow("Alt+Down of lines apart")
        << QList<int>{1, 4} << 1 << 0 << QStringList{"CH2", "CH1", "CH3", "CH5", "CH4", "CH6"}
        << QList<int>{2, 5};
    QTest::newRow("drag from 5 to 2 shifts 2-4")
        << QList<int>{5} << 0 << 2 << QStringList{"CH1", "CH5", "CH2", "CH3", "CH4", "CH6"}
        << QList<int>{2};
    QTest::newRow("drag from 2 below 5 shifts 3-5")
        << QList<int>{2} << 0 << 6 << QStringList{"CH1", "CH3", "CH4", "CH5", "CH2", "CH6"}
        << QList<int>{5};
    // Unlike a blocked Alt+Up, a drop onto itself still reports the line as moved.
    QTest::newRow("drag onto itself changes nothing")
        << QList<int>{3} << 0 << 3 << unchanged << QList<int>{3};
    // Without CH1 and CH3 the list is CH2,CH4,CH5,CH6, and putting both in front of CH6 places
    // them at 4 and 5, next to each other.
    QTest::newRow("drag of 1 and 3 in front of 6 closes them up")
        << QList<int>{1, 3} << 0 << 6 << QStringList{"CH2", "CH4", "CH5", "CH1", "CH3", "CH6"}
        << QList<int>{4, 5};
}

void TestTableEdit::moves() {
    QFETCH(QList<int>, selected);
    QFETCH(int, delta);
    QFETCH(int, before);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, now);
    FrequencyTable table = numbered();
    std::vector<int> rows;
    for (int line : selected) rows.push_back(line - 1);
    const std::vector<int> moved =
        delta != 0 ? MoveChannelsBy(table, rows, delta) : MoveChannelsTo(table, rows, before - 1);
    QCOMPARE(names(table), order);
    QList<int> lines;
    for (int r : moved) lines << r + 1;
    QCOMPARE(lines, now);
    // Moves only reorder: every record is still there, once.
    QStringList all = names(table, ChannelCount);
    all.sort();
    QStringList expected = names(numbered(), ChannelCount);
    expected.sort();
    QCOMPARE(all, expected);
}

void TestTableEdit::clearLeavesWhatNewLeaves() {
    FrequencyTable table = numbered();
    // Non-zero reserved bytes on row 4 show whether clearing resets them just as a new table does.
    table[4].reserved18 = 7;
    table[4].reserved19 = 9;
    FrequencyTable asNew = table;
    ResetFrequencyTable(asNew);
    // Rows 4 and 6 are 0-based, so channels 5 and 7 are cleared and channel 6 between them keeps
    // its name.
    ClearChannels(table, {4, 6});
    // The first 20 bytes of the cleared record must equal those of a reset one; a cleared record
    // holds 118000, which no numbered channel uses.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&table[4]), 20),
             QByteArray(reinterpret_cast<const char*>(&asNew[4]), 20));
    QCOMPARE(table[4].frequency, 118000);
    QCOMPARE(table[4].nameLength, std::uint8_t(0));
    QCOMPARE(table[6].typeLength, std::uint8_t(0));
    QCOMPARE(names(table, 6)[5], QString("CH6"));
    // Only the two cleared rows differ from a fresh numbered table, and they are reported as
    // 0-based rows.
    QCOMPARE(DifferingChannels(numbered(), table), (std::vector<int>{4, 6}));
}

void TestTableEdit::find_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from"); // 1-based current line; 0: none
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<int>("found"); // 1-based; 0: none

    QTest::newRow("name, next after the current") << "twr" << 3 << false << 10;
    // Channel 50 has type TWR itself, yet the search starts after it and wraps to channel 10.
    QTest::newRow("wraps around past channel 100") << "TWR" << 50 << false << 10;
    QTest::newRow("backwards wraps past channel 1") << "TWR" << 10 << true << 50;
    QTest::newRow("type") << "ATIS" << 0 << false << 20;
    QTest::newRow("frequency 121.5 is 121.500") << "121.5" << 0 << false << 30;
    QTest::newRow("decimal comma") << "121,5" << 0 << false << 30;
    // Starting after channel 20, the search goes round the whole table and comes back to channel
    // 20.
    QTest::newRow("the only match is found again from itself") << "ATIS" << 20 << false << 20;
    QTest::newRow("nothing matches") << "VOR" << 5 << false << 0;
    QTest::newRow("blank matches nothing") << "  " << 5 << false << 0;
}

void TestTableEdit::find() {
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(bool, backwards);
    QFETCH(int, found);
    FrequencyTable table = numbered();
    // Rows 9, 19, 29 and 49 are channels 10, 20, 30 and 50; no numbered frequency reaches 121.500,
    // so GUARD is the only match for 121.5.
    table[9] = makeRecord(118600, "TWR", "");
    table[19] = makeRecord(127000, "EDDF", "ATIS");
    table[29] = makeRecord(121500, "GUARD", "");
    table[49] = makeRecord(119900, "EDDM", "TWR");
    // from - 1 makes 0 into -1 for no current line, and + 1 makes a -1 result into 0 for no match.
    QCOMPARE(FindChannel(table, text, from - 1, backwards) + 1, found);
}

// Ctrl+C: our own layout with the header, the selected channels only, as a
// spreadsheet takes them and the import reads them back.
void TestTableEdit::copiedCsv() {
    FrequencyTable table = numbered();
    // The trailing spaces of name and type do not appear in the CSV, and the comma in the name
    // gets it quoted.
    table[6] = makeRecord(121500, "A,B   ", "TWR   ");
    // The rows are asked for as {6, 1} but come out in channel order, channel 2 (118050) before
    // channel 7.
    QCOMPARE(FrequencyCsv(table, {6, 1}), QByteArray("Channel,Name,Type,Frequency\r\n"
                                                     "2,CH2,T,118.050\r\n"
                                                     "7,\"A,B\",TWR,121.500\r\n"));
    const QByteArray all = FrequencyCsv(table);
    std::vector<int> every(ChannelCount);
    for (int i = 0; i < ChannelCount; ++i) every[static_cast<std::size_t>(i)] = i;
    // Listing every row gives the same bytes as the call that takes no rows.
    QCOMPARE(FrequencyCsv(table, every), all);
}

void TestTableEdit::pastedRowsGoFromTheFirstChannel_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("first");           // the selected channel, 1-based
    QTest::addColumn<QList<int>>("channels"); // where the rows go
    QTest::addColumn<QStringList>("skipped"); // "line: reason"
    QTest::addColumn<QString>("error");       // "line: message" when refused

    // The text names channels 5 and 7; with renumbering they move by the same amount, so first 20
    // gives 20 and 22.
    const QByteArray own = "Channel,Name,Type,Frequency\r\n"
                           "5,TWR,,118.600\r\n"
                           "7,GND,,121.900\r\n";
    QTest::newRow("our own layout keeps the gap")
        << own << 20 << QList<int>{20, 22} << QStringList{} << QString();
    QTest::newRow("our own layout, tab-separated as a spreadsheet copies it")
        << QByteArray(own).replace(',', '\t') << 1 << QList<int>{1, 3} << QStringList{}
        << QString();
    QTest::newRow("our own layout past channel 100 is refused whole")
        << own << 99 << QList<int>{} << QStringList{}
        << "3: channel 7 would go to channel 101, past channel 100";
    // 121510 is not a multiple of 25, so the row is refused as a whole rather than skipped.
    QTest::newRow("a bad row refuses the paste as it refuses an import")
        << QByteArray("Channel,Name,Type,Frequency\n1,TWR,,121.510\n") << 1 << QList<int>{}
        << QStringList{} << "2: the frequency 121.510 is not on the 25 kHz step";
    // From channel 100 only TOWER fits; GROUND is skipped for lack of a channel, and SIMPLEX is
    // reported for its frequency range instead.
    QTest::newRow("radio-programming layout skips what does not fit")
        << QByteArray("Location,Name,Frequency\n0,TOWER,118.100\n1,GROUND,121.900\n"
                      "2,SIMPLEX,146.520\n")
        << 100 << QList<int>{100}
        << QStringList{"3: no channel left", "4: 146.520 is outside "
                                             "108.000 to 136.975"}
        << QString();
    QTest::newRow("airport layout from the selected channel")
        << QByteArray("\"id\",\"airport_ref\",\"airport_ident\",\"type\",\"description\","
                      "\"frequency_mhz\"\n1,2,\"EDDF\",\"ATIS\",\"ATIS\",118.025\n")
        << 40 << QList<int>{40} << QStringList{} << QString();
}

void TestTableEdit::pastedRowsGoFromTheFirstChannel() {
    QFETCH(QByteArray, text);
    QFETCH(int, first);
    QFETCH(QList<int>, channels);
    QFETCH(QStringList, skipped);
    QFETCH(QString, error);
    CsvOptions options;
    // Renumbering puts the rows from the selected channel onward instead of the channel numbers in
    // the text.
    options.renumber = true;
    options.firstChannel = first;
    const CsvImport import = ReadFrequencyCsv(text, options);
    // A non-empty expected error means the paste must be refused and give that line and message.
    if (!error.isEmpty()) {
        QVERIFY(!import.ok);
        QCOMPARE(QString("%1: %2").arg(import.line).arg(import.message), error);
        return;
    }
    QVERIFY2(import.ok, qPrintable(import.message));
    QList<int> got;
    for (const CsvRow& r : import.rows) got << r.channel;
    QCOMPARE(got, channels);
    QStringList skips;
    for (const CsvSkip& k : import.skipped) skips << QString("%1: %2").arg(k.line).arg(k.reason);
    QCOMPARE(skips, skipped);
    // The same text as an import goes where it says.
    if (import.layout == CsvLayout::Corbel) {
        const CsvImport plain = ReadFrequencyCsv(text);
        QCOMPARE(plain.rows.first().channel, 5);
    }
}

QTEST_GUILESS_MAIN(TestTableEdit)
#include "tst_tableedit.moc"
