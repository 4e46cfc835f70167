// Undo and redo through the list commands: every kind of change to the
// table is one step, undone and redone to the same bytes, and named as
// the menu shows it.

#include <cstring>

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "commandsrig.h"
#include "core/ioerror.h"
#include "fixtures.h"
#include "freqlist/commands.h"
#include "freqlist/freqtable.h"

using namespace corbel;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {

// A list of some named channels, different from the defaults and from
// what the simulated radio holds.
FrequencyTable startTable() {
    // Starts from the defaults and renames channels 0, 1 and 4. New resets to the defaults and a
    // download brings "RAD" names, so neither can leave these bytes as they were, and the after !=
    // before check below holds for every row.
    FrequencyTable t{};
    ResetFrequencyTable(t);
    t[0] = makeRecord(118600, "TWR   ", "      ");
    t[1] = makeRecord(121900, "GND   ", "      ");
    t[4] = makeRecord(127000, "ATIS  ", "ATIS  ");
    return t;
}

// If the open fails, QVERIFY marks the test failed but returns only from this helper. The caller
// then goes on without the file.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// All rows share one temporary directory. Each row names its files after its data tag, so one
// row's file is never read by another.
class TestUndo : public QObject {
    Q_OBJECT
  private slots:
    void eachKindOfChange_data();
    void eachKindOfChange();
    void undoBackToTheSavedListIsNoChange();
    void nothingToUndoChangesNothing();

  private:
    QTemporaryDir dir_;
};

// The display numbers channels from 1: index 1 is "channel 2" and index 4 is "channel 5". The full
// open and the half-way open are both named "Open".
void TestUndo::eachKindOfChange_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("step"); // as "&Undo" names it
    QTest::newRow("editor field") << "field"
                                  << "Edit channel 2 name";
    QTest::newRow("editor move") << "move"
                                 << "Move channel 5";
    QTest::newRow("editor drag") << "drag"
                                 << "Move channel 5 to 2";
    QTest::newRow("editor clear") << "clear"
                                  << "Clear channels";
    QTest::newRow("paste") << "paste"
                           << "Paste";
    QTest::newRow("import") << "import"
                            << "Import CSV";
    QTest::newRow("download") << "download"
                              << "Download from device";
    QTest::newRow("restore") << "restore"
                             << "Restore from backup";
    QTest::newRow("new") << "new"
                         << "New";
    QTest::newRow("open") << "open"
                          << "Open";
    QTest::newRow("open that fails half-way") << "short open"
                                              << "Open";
}

// Makes one change, then checks its undo name. Undo must restore the exact bytes from before the
// change, and redo the exact bytes after it, leaving nothing more to redo.
void TestUndo::eachKindOfChange() {
    QFETCH(QString, change);
    QFETCH(QString, step);
    test::CommandsRig rig(startTable());
    // Puts a "RAD" record in every simulated channel at 120000 + 25·n kHz, e.g. channel 3 at
    // 120075. A download therefore replaces every entry.
    for (int n = 0; n < ChannelCount; ++n) {
        const ChannelRecord r = makeRecord(120000 + 25 * n, "RAD   ", "      ");
        std::memcpy(rig.loop.sim.channels[static_cast<std::size_t>(n)].data(), &r, sizeof r);
    }
    const QByteArray before = tableBytes(rig.program.table);
    TFreqEdit& editor = rig.editor;
    const QString tag = QTest::currentDataTag();
    // The editor's own commands end by Cancel: what it changed stays.
    auto cancelEditor = [&] { QTimer::singleShot(0, &editor, [&editor] { editor.reject(); }); };

    // These changes act on the shown editor. Typing "X" at position 0 of channel index 1 edits its
    // name. Moving index 4 by -1 or dropping it at index 1 moves it.
    if (change == "field" || change == "move" || change == "drag" || change == "clear") {
        editor.show();
        if (change == "field") {
            editor.selectChannels({1});
            editor.Edit1->setCursorPosition(0);
            QTest::keyClicks(editor.Edit1, "X");
        } else if (change == "move") {
            editor.selectChannels({4});
            editor.moveChannels(-1);
        } else if (change == "drag") {
            editor.selectChannels({4});
            editor.dropChannels(1);
        } else {
            editor.selectChannels({0, 1});
            editor.clearChannels();
        }
    } else if (change == "paste") {
        // Pasting at index 9 puts the two CSV rows at indices 9 and 10, and the call returns those
        // indices. The preview is named "Clipboard".
        const std::vector<int> pasted = rig.commands.PasteCsv(
            "Channel,Name,Type,Frequency\n1,APP,,119.000\n2,DEP,,120.000\n", 9);
        QCOMPARE(pasted, (std::vector<int>{9, 10}));
        QCOMPARE(rig.dialogs.previewed, QStringList{"Clipboard"});
    } else if (change == "import") {
        rig.dialogs.importAnswer = dir_.filePath(tag + ".csv");
        writeRaw(rig.dialogs.importAnswer, "Channel,Name,Type,Frequency\n3,APP,,119.000\n");
        rig.commands.ImportCSV1Click();
    } else if (change == "download") {
        rig.commands.Downloadfromdevice1Click();
    } else if (change == "restore") {
        // Differs from the start table only at index 7, so the restore is a real change.
        FrequencyTable backup = startTable();
        backup[7] = makeRecord(131000, "OPS", "");
        rig.dialogs.backupAnswer = dir_.filePath(tag + ".dat");
        writeRaw(rig.dialogs.backupAnswer, tableBytes(backup));
        rig.commands.Restorefrombackup1Click();
    } else if (change == "new") {
        // The timer is queued before the call, so it fires only once events are processed during
        // New1Click.
        rig.dialogs.saveAnswer = dir_.filePath(tag + ".dat");
        cancelEditor();
        rig.commands.New1Click();
    } else {
        // Default table with channels 0 and 50 changed. The short file is 1010 bytes: 50 full
        // 20-byte records plus 10 bytes. So channel 0's change arrives but channel 50's never
        // does.
        FrequencyTable file{};
        ResetFrequencyTable(file);
        file[0] = makeRecord(132000, "FILE", "");
        file[50] = makeRecord(133000, "FILE", "");
        rig.dialogs.openAnswer = dir_.filePath(tag + ".dat");
        // Half a file: the first records are read, then the read fails.
        writeRaw(rig.dialogs.openAnswer,
                 change == "open" ? tableBytes(file) : tableBytes(file).left(1010));
        if (change == "open") {
            cancelEditor();
            rig.commands.Open1Click();
        } else {
            // Escapes to the menu's guard; records 0 to 49 came from the file.
            QVERIFY_THROWS_EXCEPTION(EInOutError, rig.commands.Open1Click());
            // Channel 0 was already loaded when the read failed. The table has changed, and that
            // partial load must still be a single undo step.
            QCOMPARE(rig.program.table[0].frequency, 132000);
        }
    }
    const QByteArray after = tableBytes(rig.program.table);
    QVERIFY(after != before);
    QCOMPARE(rig.commands.history().undoName(), step);

    rig.commands.Undo1Click();
    QCOMPARE(tableBytes(rig.program.table), before);
    QCOMPARE(rig.commands.history().redoName(), step);
    rig.commands.Redo1Click();
    QCOMPARE(tableBytes(rig.program.table), after);
    // The only step was redone, so the redo list is empty again.
    QVERIFY(!rig.commands.history().canRedo());
}

// The "*" is a byte difference from the list last loaded or saved: undoing
// to it clears the mark, redoing sets it again.
void TestUndo::undoBackToTheSavedListIsNoChange() {
    test::CommandsRig rig(startTable());
    MarkTableSaved(rig.program);
    rig.program.freqFilename = dir_.filePath("club.dat");
    rig.commands.PasteCsv("Channel,Name,Type,Frequency\n1,APP,,119.000\n", 0);
    QVERIFY(HasUnsavedChanges(rig.program));
    rig.commands.Save1Click();
    QVERIFY(!HasUnsavedChanges(rig.program));
    rig.commands.Undo1Click();
    QVERIFY(HasUnsavedChanges(rig.program));
    rig.commands.Redo1Click();
    QVERIFY(!HasUnsavedChanges(rig.program));
    QCOMPARE(rig.commands.history().undoName(), QString("Paste"));
}

void TestUndo::nothingToUndoChangesNothing() {
    test::CommandsRig rig(startTable());
    const QByteArray start = tableBytes(rig.program.table);
    rig.commands.Undo1Click();
    rig.commands.Redo1Click();
    QCOMPARE(tableBytes(rig.program.table), start);
    QVERIFY(!rig.commands.history().canUndo());
    // A save is no change of the table: nothing to undo after it.
    rig.program.freqFilename = dir_.filePath("plain.dat");
    rig.commands.Save1Click();
    QVERIFY(!rig.commands.history().canUndo());
}

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
