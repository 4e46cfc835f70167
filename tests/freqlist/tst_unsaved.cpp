// The question before unsaved changes to the frequency list are lost:
// New, Open, Import and Download each ask, and each answer does what it
// says. Closing the program is covered with the main window.

#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "commandsrig.h"
#include "core/ioerror.h"
#include "core/program.h"
#include "fixtures.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"
#include "tests/support/simloop.h"

using namespace corbel;
using corbel::test::FakeDialogs;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {

// Starts with the table marked as saved under the given name. Each save-changes question is
// recorded and answered with the preset answer, which is Cancel unless a test sets another.
struct Rig : test::CommandsRig {
    QStringList questions;
    SaveChangesAnswer answer = SaveChangesAnswer::Cancel;

    explicit Rig(const QString& file) {
        MarkTableSaved(program);
        program.freqFilename = file;
        program.askSaveChanges = [this](const QString& q) {
            questions << q;
            return answer;
        };
    }
    // Puts a record at index 3 that differs from the default bytes, so the table counts as
    // changed.
    void change() { program.table[3] = makeRecord(121500, "TWR   ", "ATIS  "); }

    // Runs the action; true when it went past the question.
    bool run(const QString& action) {
        // Each action is judged by its first step after the question: New asks for a file name,
        // Open and Import show their dialogs, and Download writes to the line.
        if (action == "New") {
            commands.New1Click();
            return dialogs.saveAsked > 0;
        }
        if (action == "Open") {
            commands.Open1Click();
            return dialogs.openAsked > 0;
        }
        if (action == "Import") {
            commands.ImportCSV1Click();
            return dialogs.importAsked > 0;
        }
        commands.Downloadfromdevice1Click();
        return !loop.written.empty();
    }
};

// Returns empty when the file can't be opened, so a file that was never written compares equal to
// an empty QByteArray.
QByteArray readRaw(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace

class TestUnsaved : public QObject {
    Q_OBJECT
  private slots:
    void actionsAsk_data();
    void actionsAsk();
    void saveWithoutFileName_data();
    void saveWithoutFileName();
    void failedSaveStopsTheAction();
    void whatCountsAsChanged();

  private:
    QTemporaryDir dir_;
};

// Sixteen rows: four actions times four cases. In the "no changes" rows the preset answer is Save,
// but it must never be asked for.
void TestUnsaved::actionsAsk_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("answer");
    for (const char* action : {"New", "Open", "Import", "Download"}) {
        QTest::addRow("%s, no changes", action) << action << false << int(SaveChangesAnswer::Save);
        QTest::addRow("%s, Save", action) << action << true << int(SaveChangesAnswer::Save);
        QTest::addRow("%s, Discard", action) << action << true << int(SaveChangesAnswer::Discard);
        QTest::addRow("%s, Cancel", action) << action << true << int(SaveChangesAnswer::Cancel);
    }
}

void TestUnsaved::actionsAsk() {
    QFETCH(QString, action);
    QFETCH(bool, changed);
    QFETCH(int, answer);
    // A file per data tag, so a save from an earlier row can't show up in a later one.
    const QString file = dir_.filePath(QString("club-%1.dat").arg(QTest::currentDataTag()));
    Rig rig(file);
    rig.answer = SaveChangesAnswer(answer);
    if (changed) rig.change();
    const QByteArray edited = tableBytes(rig.program.table);

    const bool wentOn = rig.run(action);

    const QFileInfo info(file);
    QCOMPARE(rig.questions,
             changed ? QStringList{"Save changes to " + info.fileName() + "?"} : QStringList{});
    QCOMPARE(wentOn, !changed || rig.answer != SaveChangesAnswer::Cancel);
    const bool saved = changed && rig.answer == SaveChangesAnswer::Save;
    // The file exists only if the Save answer wrote the edited bytes to it.
    QCOMPARE(readRaw(file), saved ? edited : QByteArray());
    // Saving to a known name opens no dialog; the only Save dialog here is New's own request for a
    // file name.
    QCOMPARE(rig.dialogs.saveAsked, wentOn && action == "New" ? 1 : 0);
    // A cancelled action leaves the edited table as it was.
    if (!wentOn) QCOMPARE(tableBytes(rig.program.table), edited);
}

void TestUnsaved::saveWithoutFileName_data() {
    QTest::addColumn<QString>("chosen"); // in the Save dialog; empty: cancelled
    QTest::newRow("dialog cancelled: the action stops") << QString();
    QTest::newRow("file chosen: saved there, the action goes on") << "named.dat";
}

// With no file name, the question names "Untitled" and the Save answer opens the Save dialog.
// Cancelling that dialog stops Open and leaves the file name empty.
void TestUnsaved::saveWithoutFileName() {
    QFETCH(QString, chosen);
    Rig rig{QString()};
    rig.answer = SaveChangesAnswer::Save;
    rig.change();
    const QByteArray edited = tableBytes(rig.program.table);
    const QString path = chosen.isEmpty() ? QString() : dir_.filePath(chosen);
    rig.dialogs.saveAnswer = path;

    const bool wentOn = rig.run("Open");

    QCOMPARE(rig.questions, QStringList{"Save changes to Untitled?"});
    QCOMPARE(rig.dialogs.saveAsked, 1);
    QCOMPARE(wentOn, !chosen.isEmpty());
    QCOMPARE(rig.program.freqFilename, path);
    if (!chosen.isEmpty()) {
        QCOMPARE(readRaw(path), edited);
        QVERIFY(!HasUnsavedChanges(rig.program));
    }
}

void TestUnsaved::failedSaveStopsTheAction() {
    // The directory doesn't exist, so the save throws "Invalid filename". The throw leaves before
    // Download writes anything, and the changes stay unsaved.
    Rig rig(dir_.filePath("missing/club.dat"));
    rig.answer = SaveChangesAnswer::Save;
    rig.change();
    QString error;
    try {
        rig.run("Download");
    } catch (const EInOutError& e) {
        error = e.what();
    }
    QCOMPARE(error, QString("Invalid filename"));
    QVERIFY(rig.loop.written.empty());
    QVERIFY(HasUnsavedChanges(rig.program));
}

// Differs means different bytes from the last load or save: an edit undone
// by hand is no change; an import, a download, New, Open and Save move the
// mark as they should.
void TestUnsaved::whatCountsAsChanged() {
    Rig rig(dir_.filePath("marks.dat"));
    rig.answer = SaveChangesAnswer::Discard;
    QVERIFY(!HasUnsavedChanges(rig.program));

    rig.editor.show();
    rig.editor.ListBox1->setCurrentRow(0);
    rig.editor.MaskEdit1->setCursorPosition(0);
    // Channel 0 defaults to 118000. Typing 121500 is a change; typing 118000 again brings back the
    // saved bytes, so it counts as no change.
    QTest::keyClicks(rig.editor.MaskEdit1, "121500");
    QVERIFY(HasUnsavedChanges(rig.program));
    rig.editor.MaskEdit1->setCursorPosition(0);
    QTest::keyClicks(rig.editor.MaskEdit1, "118000");
    QCOMPARE(rig.program.table[0].frequency, 118000);
    QVERIFY(!HasUnsavedChanges(rig.program));
    rig.editor.hide();

    // The simulator's channels differ from the defaults in their names.
    rig.commands.Downloadfromdevice1Click();
    QVERIFY(HasUnsavedChanges(rig.program));
    rig.commands.Save1Click();
    QVERIFY(!HasUnsavedChanges(rig.program));

    // New: the reset table is the starting point, the editor's Cancel keeps
    // what was typed as a change.
    rig.dialogs.saveAnswer = dir_.filePath("new.dat");
    // Queued before New1Click. It types "GND" into index 1's name, then Cancels the editor.
    QTimer::singleShot(0, &rig.editor, [&] {
        rig.editor.ListBox1->setCurrentRow(1);
        QTest::keyClicks(rig.editor.Edit1, "GND");
        rig.editor.reject();
    });
    rig.commands.New1Click();
    QVERIFY(HasUnsavedChanges(rig.program));
    // Copying the saved record back clears the mark. This shows that New made the reset table the
    // saved reference.
    rig.program.table[1] = rig.program.savedTable[1];
    QVERIFY(!HasUnsavedChanges(rig.program));

    // Open of a file that is too short loads only part of it: changed.
    rig.dialogs.openAnswer = dir_.filePath("short.dat");
    {
        QFile f(rig.dialogs.openAnswer);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1990 bytes is 99 full 20-byte records plus half of another, so the read stops partway.
        f.write(QByteArray(1990, '\x11'));
    }
    // The open throws partway through, and the partly loaded table counts as changed.
    QVERIFY_THROWS_EXCEPTION(EInOutError, rig.commands.Open1Click());
    QVERIFY(HasUnsavedChanges(rig.program));
}

QTEST_MAIN(TestUnsaved)
#include "tst_unsaved.moc"
