// The editor driven by keystrokes on its widgets, and the file commands
// that show it.

#include <cstring>
#include <functional>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/program.h"
#include "fixtures.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"

using namespace corbel;
using corbel::test::FakeDialogs;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {
// Reads a whole file. A file that cannot be opened gives an empty array, so comparing it with
// tableBytes fails instead of throwing.
QByteArray readRaw(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Runs `inside` once the modal editor is up, from within its own loop.
void whenShown(TFreqEdit& editor, std::function<void()> inside) {
    // A zero-delay single shot runs on the first pass of whichever event loop is running. When the
    // editor is run modally, that is the dialog's own loop, so `inside` runs while the editor is
    // up. The timer's context is the editor, so the call is dropped if the editor is destroyed
    // first.
    QTimer::singleShot(0, &editor, [&editor, inside = std::move(inside)] {
        // A failed check returns from this lambda only, so `inside` is then not run.
        QVERIFY(editor.isVisible());
        inside();
    });
}
} // namespace

// Qt Test drives this class. Each private slot is a test, and a slot ending in `_data` supplies
// the rows that its namesake fetches. init and cleanup run around every test, so each test starts
// from a new Program with a reset table, a new editor and new menu commands.
class TestFreqEdit : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void windowAndTabOrder();
    void channelLines_data();
    void channelLines();
    void typingBeforeSelectionChangesNothing();
    void selectingShowsRecordWithoutStoring();
    void nameIsPaddedOrCut_data();
    void nameIsPaddedOrCut();
    void frequencyField_data();
    void frequencyField();
    void overtypingStoresEachStep();
    void fieldTurnsRedForWhatTheRadioWouldChange_data();
    void fieldTurnsRedForWhatTheRadioWouldChange();
    void clickOnSelectedLineReloadsFields();
    void closingEndsWithCancel_data();
    void closingEndsWithCancel();

    void listKeys_data();
    void listKeys();
    void dragDropsInFrontOfTheLine_data();
    void dragDropsInFrontOfTheLine();
    void copyAndPasteThroughTheClipboard();
    void pasteOfBadTextChangesNothing();
    void findWrapsAround();
    void findFieldKeysDoNotEndTheDialog();
    void undoKeysWorkInTheFields();

    void editCommand_data();
    void editCommand();
    void newCancelledKeepsDefaultsAndWritesNothing();
    void openShortFileShowsNoEditor();
    void openLongFileThenOkCutsIt();
    void saveAsksOnlyWithoutName();

  private:
    // Clicks a line the way a user would, then checks that the editor took it as its edited
    // channel.
    void select(int row);
    // Channels 1 to 100 named CH1 to CH100 at 118.000 + n * 25 kHz, type
    // T, as loaded at start; the editor shown, active, the list focused.
    void showNumbered();
    // Channel names from the table, read with their stored length and trimmed, so "CH2   " and
    // "CH2" compare equal.
    QStringList names(int count = 5) const;
    // Built first and destroyed last, because the editor, the status form and the commands all
    // hold it by reference.
    std::unique_ptr<Program> program_;
    std::unique_ptr<TFreqEdit> editor_;
    // The menu commands around the editor, with recorded file dialogs.
    std::unique_ptr<TForm9> status_;
    // Recorded file dialogs. The tests set saveAnswer, openAnswer and previewAnswer, then read
    // saveAsked, previewed and previewOptions.
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<FreqListCommands> commands_;
    // Holds the files the tests write and is removed along with the test object.
    QTemporaryDir dir_;
};

void TestFreqEdit::init() {
    program_ = std::make_unique<Program>();
    ResetFrequencyTable(program_->table);
    editor_ = std::make_unique<TFreqEdit>(*program_);
    status_ = std::make_unique<TForm9>(*program_);
    dialogs_ = std::make_unique<FakeDialogs>();
    commands_ = std::make_unique<FreqListCommands>(*program_, *editor_, *status_, *dialogs_);
}

// Destroys the objects in the reverse order of init, so no object outlives something it refers to.
void TestFreqEdit::cleanup() {
    commands_.reset();
    dialogs_.reset();
    status_.reset();
    editor_.reset();
    program_.reset();
}

// About thirty lines fit in the view. A line further down has no visible rectangle to click until
// it is scrolled to.
void TestFreqEdit::select(int row) {
    QListWidget* list = editor_->ListBox1;
    list->scrollToItem(list->item(row));
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(editor_->editedChannel(), row);
}

// Checks the captions, the size, the default button and the focus order of the editor when shown
// with nothing selected.
void TestFreqEdit::windowAndTabOrder() {
    editor_->show();
    QCOMPARE(editor_->windowTitle(), QString("FreqEdit"));
    QCOMPARE(editor_->size(), QSize(370, 464));
    QCOMPARE(editor_->Label1->text(), QString("Channel allocation"));
    QCOMPARE(editor_->Label2->text(), QString("Name (0 to 6 characters)"));
    QCOMPARE(editor_->Label3->text(), QString("Type (0 to 6 characters)"));
    QCOMPARE(editor_->Label4->text(), QString("Frequency (MHZ.KHZ)"));
    QCOMPARE(editor_->BitBtn1->text(), QString("OK"));
    QCOMPARE(editor_->BitBtn2->text(), QString("Cancel"));
    QVERIFY(editor_->BitBtn1->isDefault());
    // With no channel selected, all six digit places of the frequency are blank. This text shows
    // blanks as spaces, whereas the mask's display shows them as underscores (compare " 18.000"
    // and "_18.000" below).
    QCOMPARE(editor_->frequencyFieldText(), QString("   .   "));

    const QList<QWidget*> order{editor_->ListBox1,  editor_->Edit1,   editor_->Edit2,
                                editor_->MaskEdit1, editor_->BitBtn1, editor_->BitBtn2};
    // Walks the focus chain and skips widgets without focus, such as the labels, so each widget in
    // `order` must be followed by the next focusable one.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
        QCOMPARE(next->objectName(), order[i + 1]->objectName());
    }
    // fieldTurnsRedForWhatTheRadioWouldChange looks up the fields by object name, so the name must
    // match the member.
    QCOMPARE(editor_->findChild<QLineEdit*>("MaskEdit1"), editor_->MaskEdit1);

    // One line per channel, 13 pixels apart: 30 of them in the 393-pixel list.
    QListWidget* list = editor_->ListBox1;
    QCOMPARE(list->count(), 100);
    // Line height and spacing are both 13 pixels.
    QCOMPARE(list->visualItemRect(list->item(0)).height(), 13);
    QCOMPARE(list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top(),
             13);
    QCOMPARE(list->indexAt(QPoint(4, list->viewport()->height() - 1)).row(),
             (list->viewport()->height() - 1) / 13);
}

// A line reads "number - MHz.kHz, name, type". The number counts from 1. Name and type appear with
// their stored length, so blanks padded by the editor stay and a short name read from a file stays
// short.
void TestFreqEdit::channelLines_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("khz");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("line");
    QTest::newRow("defaults") << 0 << 118000 << ""
                              << ""
                              << "1 - 118.000, , ";
    QTest::newRow("padded by the editor") << 4 << 118025 << "TWR   "
                                          << "ATIS  "
                                          << "5 - 118.025, TWR   , ATIS  ";
    QTest::newRow("short name from a file") << 99 << 121500 << "AB"
                                            << "X"
                                            << "100 - 121.500, AB, X";
    // 108005 splits into 108 and 5, and the kHz part is zero-filled to three digits: "108.005".
    QTest::newRow("kHz with leading zeros") << 2 << 108005 << ""
                                            << ""
                                            << "3 - 108.005, , ";
}

void TestFreqEdit::channelLines() {
    QFETCH(int, index);
    QFETCH(int, khz);
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, line);
    // The buffer behind qPrintable lives only until the end of this statement, which covers the
    // call to makeRecord.
    program_->table[index] = makeRecord(khz, qPrintable(name), qPrintable(type));
    editor_->show();
    QCOMPARE(editor_->ListBox1->count(), 100);
    QCOMPARE(editor_->ListBox1->item(index)->text(), line);
    // Showing the editor selects no line.
    QVERIFY(editor_->ListBox1->selectedItems().isEmpty());
}

// With no channel being edited, the field handlers store nothing, even though every field receives
// text.
void TestFreqEdit::typingBeforeSelectionChangesNothing() {
    editor_->show();
    const QByteArray before = tableBytes(program_->table);
    const QString line = editor_->ListBox1->item(0)->text();
    QTest::keyClicks(editor_->Edit1, "XYZ");
    QTest::keyClicks(editor_->Edit2, "VOR");
    // Moves the cursor to the start of the mask, so the six digits overtype the blank places one
    // by one.
    editor_->MaskEdit1->setCursorPosition(0);
    QTest::keyClicks(editor_->MaskEdit1, "121500");
    QCOMPARE(tableBytes(program_->table), before);
    QCOMPARE(editor_->ListBox1->item(0)->text(), line);
    QCOMPARE(editor_->editedChannel(), TFreqEdit::NoChannel);
}

// Selecting a line fills the three fields from the record, but the changes those fields report are
// not written back.
void TestFreqEdit::selectingShowsRecordWithoutStoring() {
    program_->table[3] = makeRecord(118025, "AB", "VOR");
    // 18000 splits into 18 and 000. The hundreds place is blank, shown as a space here and as an
    // underscore by the mask.
    program_->table[8] = makeRecord(18000, "", "");
    editor_->show();
    const QByteArray before = tableBytes(program_->table);
    select(3);
    QCOMPARE(editor_->Edit1->text(), QString("AB"));
    QCOMPARE(editor_->Edit2->text(), QString("VOR"));
    QCOMPARE(editor_->frequencyFieldText(), QString("118.025"));
    select(8);
    QCOMPARE(editor_->frequencyFieldText(), QString(" 18.000"));
    QCOMPARE(editor_->MaskEdit1->displayText(), QString("_18.000"));
    // The field handlers ran, but nothing was stored.
    QCOMPARE(tableBytes(program_->table), before);

    // The first keystroke makes the stored name six characters long.
    select(3);
    // Moves the cursor to the end without selecting, so "C" is appended: "AB" becomes "ABC", which
    // is stored padded to six characters with a length of 6, although the loaded record was
    // shorter.
    editor_->Edit1->end(false);
    QTest::keyClicks(editor_->Edit1, "C");
    QCOMPARE(program_->table[3].nameLength, 6);
    QCOMPARE(QByteArray(program_->table[3].name, 6), QByteArray("ABC   "));

    // Reopening keeps the fields but edits no channel.
    editor_->hide();
    // Hiding and showing again keeps the text in the fields, but leaves no edited channel, so
    // typing now would store nothing.
    editor_->show();
    QCOMPARE(editor_->Edit1->text(), QString("ABC"));
    QCOMPARE(editor_->editedChannel(), TFreqEdit::NoChannel);
}

// Rows for the name field (Edit1) and the type field (Edit2). Each row gives what is typed and the
// six bytes and list line expected for channel 7.
void TestFreqEdit::nameIsPaddedOrCut_data() {
    QTest::addColumn<bool>("typeField");
    QTest::addColumn<QString>("typed"); // "" with clear: the field emptied
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("line");
    // Only the first six characters are stored. The field itself keeps all eight, as
    // clickOnSelectedLineReloadsFields shows.
    QTest::newRow("eight letters cut")
        << false << "ABCDEFGH" << false << QByteArray("ABCDEF") << "7 - 118.000, ABCDEF, ";
    QTest::newRow("short padded") << false << "TWR" << false << QByteArray("TWR   ")
                                  << "7 - 118.000, TWR   , ";
    // An emptied field is stored as six blanks with a length of 6, not as an empty name.
    QTest::newRow("cleared") << false << "" << true << QByteArray("      ")
                             << "7 - 118.000,       , ";
    // Case is kept as typed; nothing is changed to capitals.
    QTest::newRow("type kept as typed")
        << true << "aTis" << false << QByteArray("aTis  ") << "7 - 118.000, , aTis  ";
}

void TestFreqEdit::nameIsPaddedOrCut() {
    QFETCH(bool, typeField);
    QFETCH(QString, typed);
    QFETCH(bool, clear);
    QFETCH(QByteArray, stored);
    QFETCH(QString, line);
    editor_->show();
    select(6);
    QLineEdit* field = typeField ? editor_->Edit2 : editor_->Edit1;
    // Types first and then deletes everything, so the handler runs on an empty text after "XY" was
    // already stored.
    if (clear) {
        QTest::keyClicks(field, "XY");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(field->text().isEmpty());
    } else {
        QTest::keyClicks(field, typed);
    }
    const ChannelRecord& r = program_->table[6];
    // Whatever was typed, the stored length becomes 6.
    QCOMPARE(typeField ? r.typeLength : r.nameLength, 6);
    QCOMPARE(QByteArray(typeField ? r.type : r.name, 6), stored);
    QCOMPARE(editor_->ListBox1->item(6)->text(), line);
    // The line stays selected after its text is rewritten.
    QVERIFY(editor_->ListBox1->item(6)->isSelected());
    // Nothing else moved.
    QCOMPARE(typeField ? r.nameLength : r.typeLength, 0);
}

// Each row starts channel 12 at `start`, puts the cursor at `cursor` in the "ddd.ddd" mask (the
// dot is at place 3), and then presses `key` or types `typed`.
void TestFreqEdit::frequencyField_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("key"); // 0: type `typed`
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored");
    // Backspace after the last digit blanks it, giving "121.50 ". With a blank among the kHz
    // digits, the stored value becomes 118000, not a value read from the remaining digits.
    QTest::newRow("last digit blanked") << 121500 << 7 << int(Qt::Key_Backspace) << ""
                                        << "121.50_" << 118000;
    // Delete at place 0 blanks the hundreds digit, giving " 18.000". A blank in front reads as a
    // leading space, so 18000 is stored.
    QTest::newRow("first digit blanked") << 118000 << 0 << int(Qt::Key_Delete) << ""
                                         << "_18.000" << 18000;
    QTest::newRow("all nines") << 118000 << 0 << 0 << "999999"
                               << "999.999" << 999999;
    QTest::newRow("zero") << 118000 << 0 << 0 << "000000"
                          << "000.000" << 0;
    // "-" overtypes the first "1", giving "-21.500", which reads as -21500.
    QTest::newRow("sign") << 121500 << 0 << 0 << "-"
                          << "-21.500" << -21500;
    // "+" overtypes the second digit, giving "1+1.500". This does not read as a number, and 118000
    // is stored, as with a blank kHz digit.
    QTest::newRow("sign after digit") << 121500 << 1 << 0 << "+"
                                      << "1+1.500" << 118000;
}

void TestFreqEdit::frequencyField() {
    QFETCH(int, start);
    QFETCH(int, cursor);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    program_->table[11].frequency = start;
    editor_->show();
    select(11);
    // The field gets focus before the cursor is placed, so the keys act at that position.
    editor_->MaskEdit1->setFocus();
    editor_->MaskEdit1->setCursorPosition(cursor);
    if (key)
        QTest::keyClick(editor_->MaskEdit1, Qt::Key(key));
    else
        QTest::keyClicks(editor_->MaskEdit1, typed);
    QCOMPARE(editor_->MaskEdit1->displayText(), shown);
    QCOMPARE(program_->table[11].frequency, stored);
    // Builds the expected start of the line for channel 12. abs is needed because the C++
    // remainder keeps the sign: -21500 % 1000 is -500, which is printed as 500, giving "12 -
    // -21.500,".
    QVERIFY(editor_->ListBox1->item(11)->text().startsWith(
        QString("12 - %1.%2,").arg(stored / 1000).arg(std::abs(stored % 1000), 3, 10, QChar('0'))));
}

// The field keeps the eight letters typed while the record holds six. Clicking the same line again
// reloads the field from the record.
void TestFreqEdit::clickOnSelectedLineReloadsFields() {
    editor_->show();
    select(6);
    QTest::keyClicks(editor_->Edit1, "ABCDEFGH");
    QCOMPARE(editor_->Edit1->text(), QString("ABCDEFGH"));
    select(6); // the same line again: no selection change
    QCOMPARE(editor_->Edit1->text(), QString("ABCDEF"));
    QCOMPARE(QByteArray(program_->table[6].name, 6), QByteArray("ABCDEF"));
}

// Watches the stored frequency after every change to the mask text, to see that each keystroke
// reaches the table before the next one.
void TestFreqEdit::overtypingStoresEachStep() {
    editor_->show();
    select(0);
    QList<int> seen;
    // Records once per textChanged signal, so `seen` can hold repeats and the starting 118000.
    connect(editor_->MaskEdit1, &QLineEdit::textChanged, this,
            [&] { seen << program_->table[0].frequency; });
    editor_->MaskEdit1->setCursorPosition(0);
    QTest::keyClicks(editor_->MaskEdit1, "121500");
    QCOMPARE(program_->table[0].frequency, 121500);
    // Each keystroke is stored at once, so the record passes through the
    // intermediate values in this order.
    QList<int> steps;
    for (int f : seen)
        if (f != 118000 && (steps.isEmpty() || steps.last() != f)) steps << f;
    QCOMPARE(steps, (QList<int>{128000, 121000, 121500}));
    QCOMPARE(editor_->ListBox1->item(0)->text(), QString("1 - 121.500, , "));
}

// `how` selects the way the dialog ends: 0 for Escape, 1 for the title bar, 2 for Cancel, 3 for
// Enter. Only Enter accepts.
void TestFreqEdit::closingEndsWithCancel_data() {
    QTest::addColumn<int>("how"); // 0 Escape, 1 title bar, 2 Cancel button, 3 Enter in a field
    QTest::addColumn<int>("result");
    QTest::newRow("Escape") << 0 << int(QDialog::Rejected);
    QTest::newRow("title bar") << 1 << int(QDialog::Rejected);
    QTest::newRow("Cancel") << 2 << int(QDialog::Rejected);
    QTest::newRow("Enter") << 3 << int(QDialog::Accepted);
}

void TestFreqEdit::closingEndsWithCancel() {
    QFETCH(int, how);
    QFETCH(int, result);
    editor_->show();
    select(2);
    QTest::keyClicks(editor_->Edit1, "GND");
    // A value that no path sets, so a close that never sets a result shows up as -1 instead of a
    // stale result.
    editor_->setResult(-1);
    switch (how) {
    case 0:
        QTest::keyClick(editor_->Edit1, Qt::Key_Escape);
        break;
    case 1:
        editor_->close();
        break;
    case 2:
        QTest::mouseClick(editor_->BitBtn2, Qt::LeftButton);
        break;
    case 3:
        // Return in the frequency field reaches the default OK button.
        QTest::keyClick(editor_->MaskEdit1, Qt::Key_Return);
        break;
    }
    QVERIFY(!editor_->isVisible());
    QCOMPARE(editor_->result(), result);
    // The name was stored keystroke by keystroke, so rejecting the dialog does not take it back.
    QCOMPARE(QByteArray(program_->table[2].name, 6), QByteArray("GND   "));
}

void TestFreqEdit::editCommand_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("written");
    QTest::newRow("Enter writes") << int(Qt::Key_Return) << true;
    QTest::newRow("Escape keeps the change only in the table") << int(Qt::Key_Escape) << false;
}

// Each row writes its own file, named after the key, so one row cannot see the file of another.
void TestFreqEdit::editCommand() {
    QFETCH(int, key);
    QFETCH(bool, written);
    FakeDialogs& dialogs = *dialogs_;
    FreqListCommands& commands = *commands_;
    const QString path = dir_.filePath(QString("edit%1.dat").arg(key));
    // With a file name already set, the Edit command writes without asking for one, so saveAsked
    // stays 0.
    program_->freqFilename = path;

    // Edit1Click runs the editor modally. This lambda runs inside that loop, edits channel 3 and
    // ends the dialog with the row's key.
    whenShown(*editor_, [&] {
        select(2);
        QTest::keyClicks(editor_->Edit1, "APP");
        QTest::keyClick(editor_->Edit1, Qt::Key(key));
    });
    commands.Edit1Click();

    QCOMPARE(QByteArray(program_->table[2].name, 6), QByteArray("APP   "));
    QCOMPARE(dialogs.saveAsked, 0);
    // The file is written only when the dialog is accepted. After Escape the change stays in the
    // table only.
    QCOMPARE(QFile::exists(path), written);
    if (written) QCOMPARE(readRaw(path), tableBytes(program_->table));

    // Shown again, the changed line is there.
    whenShown(*editor_, [&] {
        QCOMPARE(editor_->ListBox1->item(2)->text(), QString("3 - 118.000, APP   , "));
        editor_->reject();
    });
    commands.Edit1Click();
}

// New asks for a file name, takes the answer as freqFilename, resets the table and shows the
// editor. Escape in the list rejects it, so no file is written.
void TestFreqEdit::newCancelledKeepsDefaultsAndWritesNothing() {
    FakeDialogs& dialogs = *dialogs_;
    FreqListCommands& commands = *commands_;
    program_->table[5] = makeRecord(130000, "OLD", "OLD");
    dialogs.saveAnswer = dir_.filePath("new.dat");

    whenShown(*editor_, [&] { QTest::keyClick(editor_->ListBox1, Qt::Key_Escape); });
    commands.New1Click();
    QCOMPARE(program_->freqFilename, dialogs.saveAnswer);
    // Channel 6 is back at the default 118000 with an empty name.
    QCOMPARE(program_->table[5].frequency, 118000);
    QCOMPARE(program_->table[5].nameLength, 0);
    QVERIFY(!QFile::exists(dialogs.saveAnswer));

    // A cancelled dialog changes nothing.
    dialogs.saveAnswer.clear();
    program_->table[5].frequency = 120000;
    // With an empty answer, New leaves both the table and the file name as they were.
    commands.New1Click();
    QCOMPARE(program_->table[5].frequency, 120000);
    QCOMPARE(program_->freqFilename, dir_.filePath("new.dat"));
}

// A file cut to 1990 bytes makes Open throw EInOutError. By then the file name is taken and the
// channels read so far are in the table, and the editor is never shown.
void TestFreqEdit::openShortFileShowsNoEditor() {
    FakeDialogs& dialogs = *dialogs_;
    FreqListCommands& commands = *commands_;
    FrequencyTable source{};
    for (int i = 0; i < 100; ++i) source[i] = makeRecord(120000 + 25 * i, "F", "T");
    dialogs.openAnswer = dir_.filePath("short.dat");
    {
        QFile f(dialogs.openAnswer);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tableBytes(source).left(1990));
    }
    bool shown = false;
    // Records whether the editor ever became visible, and rejects it if it did so that Open1Click
    // can return. Without a shown editor it just returns.
    QTimer::singleShot(0, editor_.get(), [&] {
        if (!editor_->isVisible()) return;
        shown = true;
        editor_->reject();
    });
    QString message;
    try {
        commands.Open1Click();
    } catch (const EInOutError& e) {
        message = e.what();
    }
    QCOMPARE(message, QString("Read beyond end of file"));
    QCOMPARE(program_->freqFilename, dialogs.openAnswer);
    for (int i = 0; i < 99; ++i) QCOMPARE(program_->table[i].frequency, 120000 + 25 * i);
    // If no dialog loop ran, this lets the pending zero-delay call run, so `shown` is final before
    // it is checked.
    QCoreApplication::processEvents();
    QVERIFY(!shown);
}

// A file with 77 extra bytes after the table is opened. Accepting the editor writes the table
// back, so only the table's bytes remain.
void TestFreqEdit::openLongFileThenOkCutsIt() {
    FakeDialogs& dialogs = *dialogs_;
    FreqListCommands& commands = *commands_;
    FrequencyTable source{};
    for (int i = 0; i < 100; ++i) source[i] = makeRecord(118000 + 25 * i, "N", "T");
    dialogs.openAnswer = dir_.filePath("long.dat");
    {
        QFile f(dialogs.openAnswer);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tableBytes(source) + QByteArray(77, '\xEE'));
    }
    // Key_Enter is the keypad key. It also accepts, like Return in closingEndsWithCancel.
    whenShown(*editor_, [&] { QTest::keyClick(editor_->Edit1, Qt::Key_Enter); });
    commands.Open1Click();
    QCOMPARE(readRaw(dialogs.openAnswer), tableBytes(source));
}

void TestFreqEdit::saveAsksOnlyWithoutName() {
    FakeDialogs& dialogs = *dialogs_;
    FreqListCommands& commands = *commands_;

    // With no name set and an empty answer, Save asks once and keeps the name empty.
    commands.Save1Click(); // no name, dialog cancelled
    QCOMPARE(dialogs.saveAsked, 1);
    QVERIFY(program_->freqFilename.isEmpty());

    dialogs.saveAnswer = dir_.filePath("first.dat");
    // The second Save asks again (saveAsked becomes 2), takes first.dat and writes the table
    // there.
    commands.Save1Click();
    QCOMPARE(program_->freqFilename, dialogs.saveAnswer);
    QCOMPARE(readRaw(dialogs.saveAnswer), tableBytes(program_->table));

    dialogs.saveAnswer = dir_.filePath("second.dat");
    program_->table[0].frequency = 125000;
    // Save As always asks (the third time) and switches the name to second.dat. The following Save
    // then writes there without asking, so the count stays 3.
    commands.Saveas1Click();
    QCOMPARE(program_->freqFilename, dialogs.saveAnswer);
    program_->table[0].frequency = 126000;
    commands.Save1Click();
    QCOMPARE(dialogs.saveAsked, 3);
    QCOMPARE(readRaw(dialogs.saveAnswer), tableBytes(program_->table));
    // Only the first four bytes of first.dat are compared, against fixed values.
    QCOMPARE(readRaw(dir_.filePath("first.dat")).mid(0, 4), QByteArray("\xF0\xCC\x01\x00", 4));

    // The name is taken before the write, and kept when the write fails.
    dialogs.saveAnswer = dir_.filePath("missing/third.dat");
    QString message;
    try {
        commands.Saveas1Click();
    } catch (const EInOutError& e) {
        message = e.what();
    }
    // The missing directory makes the write fail with "Invalid filename", yet freqFilename already
    // holds the new path.
    QCOMPARE(message, QString("Invalid filename"));
    QCOMPARE(program_->freqFilename, dialogs.saveAnswer);
}

void TestFreqEdit::showNumbered() {
    // Index i gets channel i + 1: index 0 is "CH1" at 118025, and index 1 is "CH2" at 118050.
    for (int i = 0; i < ChannelCount; ++i)
        program_->table[i] =
            makeRecord(118000 + 25 * (i + 1), qPrintable(QString("CH%1").arg(i + 1)), "T");
    // Made anew: the table above is where its history starts.
    commands_ = std::make_unique<FreqListCommands>(*program_, *editor_, *status_, *dialogs_);
    editor_->show();
    // Keyboard shortcuts reach the list only in an active window, so the test waits for activation
    // before any key is sent.
    editor_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(editor_.get()));
    editor_->ListBox1->setFocus();
}

// Reads up to `count` channels from the start of the table, five by default, as the listKeys rows
// list.
QStringList TestFreqEdit::names(int count) const {
    QStringList l;
    for (int i = 0; i < count; ++i)
        l << QString::fromLatin1(program_->table[i].name, program_->table[i].nameLength).trimmed();
    return l;
}

// The keys in the list work on the selected lines; the list and the fields
// follow the channels, and Ctrl+Z and Ctrl+Y in the list take the change
// back and do it again.
void TestFreqEdit::listKeys_data() {
    // Each row selects `selected`, presses one key on the list, and gives the names of channels 1
    // to 5, the selection and the name field that should follow.
    QTest::addColumn<QList<int>>("selected"); // 0-based lines
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("order"); // names of channels 1 to 5 afterwards
    QTest::addColumn<QList<int>>("selectedAfter");
    QTest::addColumn<QString>("nameField");

    const QStringList start{"CH1", "CH2", "CH3", "CH4", "CH5"};
    // Channel 1 has nothing above it: the order and the selection stay the same.
    QTest::newRow("Alt+Up at channel 1 does nothing")
        << QList<int>{0} << int(Qt::Key_Up) << int(Qt::AltModifier) << start << QList<int>{0}
        << "CH1";
    QTest::newRow("Alt+Down moves the channel, the fields follow")
        << QList<int>{1} << int(Qt::Key_Down) << int(Qt::AltModifier)
        << QStringList{"CH1", "CH3", "CH2", "CH4", "CH5"} << QList<int>{2} << "CH2";
    QTest::newRow("Alt+Up moves two lines")
        << QList<int>{2, 3} << int(Qt::Key_Up) << int(Qt::AltModifier)
        << QStringList{"CH1", "CH3", "CH4", "CH2", "CH5"} << QList<int>{1, 2} << "CH3";
    // Delete gives the channel the defaults that New gives it, so its name is empty and it stays
    // selected.
    QTest::newRow("Delete clears as New leaves the channel")
        << QList<int>{1} << int(Qt::Key_Delete) << int(Qt::NoModifier)
        << QStringList{"CH1", "", "CH3", "CH4", "CH5"} << QList<int>{1} << "";
    QTest::newRow("Delete clears two lines apart")
        << QList<int>{0, 2} << int(Qt::Key_Delete) << int(Qt::NoModifier)
        << QStringList{"", "CH2", "", "CH4", "CH5"} << QList<int>{0, 2} << "";
}

void TestFreqEdit::listKeys() {
    QFETCH(QList<int>, selected);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, selectedAfter);
    QFETCH(QString, nameField);
    showNumbered();
    const QByteArray before = tableBytes(program_->table);
    // Sets the selection directly, so that non-adjacent lines can be selected.
    editor_->selectChannels(std::vector<int>(selected.begin(), selected.end()));

    QTest::keyClick(editor_->ListBox1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(names(), order);
    const std::vector<int> now = editor_->selectedChannels();
    QCOMPARE(QList<int>(now.begin(), now.end()), selectedAfter);
    QCOMPARE(editor_->Edit1->text().trimmed(), nameField);
    // The edited channel is the first selected line.
    QCOMPARE(editor_->editedChannel(), selectedAfter.first());
    // Every changed line is redrawn from its record.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(editor_->ListBox1->item(i)->text(), ChannelLine(program_->table[i], i));
    const QByteArray after = tableBytes(program_->table);

    // One Ctrl+Z restores the table byte for byte, because the history rebuilt in showNumbered
    // starts at the numbered table. Ctrl+Y then brings back the state after the key.
    QTest::keyClick(editor_->ListBox1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(tableBytes(program_->table), before);
    QCOMPARE(editor_->ListBox1->item(1)->text(), ChannelLine(program_->table[1], 1));
    QTest::keyClick(editor_->ListBox1, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(tableBytes(program_->table), after);
}

// A dragged line goes in front of the line it is dropped on (upper half)
// or behind it (lower half); the channels between shift by one.
void TestFreqEdit::dragDropsInFrontOfTheLine_data() {
    // `from` and `onto` count from 0. `now` is the line where the dragged channel ends up.
    QTest::addColumn<int>("from"); // 0-based
    QTest::addColumn<int>("onto");
    QTest::addColumn<bool>("lowerHalf");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("now");
    QTest::newRow("from 5 onto 2 shifts 2-4")
        << 4 << 1 << false << QStringList{"CH1", "CH5", "CH2", "CH3", "CH4"} << 1;
    QTest::newRow("from 2 onto the lower half of 5 shifts 3-5")
        << 1 << 4 << true << QStringList{"CH1", "CH3", "CH4", "CH5", "CH2"} << 4;
}

void TestFreqEdit::dragDropsInFrontOfTheLine() {
    QFETCH(int, from);
    QFETCH(int, onto);
    QFETCH(bool, lowerHalf);
    QFETCH(QStringList, order);
    QFETCH(int, now);
    showNumbered();
    QListWidget* list = editor_->ListBox1;
    select(from);
    const QRect line = list->visualItemRect(list->item(onto));
    // A point 4 pixels in from the left and 1 pixel inside the top or bottom of the 13-pixel line,
    // so it lies clearly in one half.
    const QPoint at(line.left() + 4, lowerHalf ? line.bottom() - 1 : line.top() + 1);
    // What the list's drop event does with the drop's place; QTest cannot
    // drive a drag itself.
    editor_->dropChannels(editor_->dropLine(at));
    QCOMPARE(names(), order);
    QCOMPARE(list->count(), 100);
    QCOMPARE(list->item(now)->text(), ChannelLine(program_->table[now], now));
    QCOMPARE(editor_->editedChannel(), now);
    QCOMPARE(editor_->Edit1->text(), order[now]);
    // The undo step names channels counted from 1: "Move channel 2 to 5" for the second row.
    QCOMPARE(commands_->history().undoName(),
             QString("Move channel %1 to %2").arg(from + 1).arg(now + 1));
}

// Ctrl+C puts the selected lines on the clipboard as our own CSV with its
// header; Ctrl+V puts them back from the selected line on, through the
// import's preview, and is one step to undo.
void TestFreqEdit::copyAndPasteThroughTheClipboard() {
    showNumbered();
    QListWidget* list = editor_->ListBox1;
    select(1);
    const QRect fourth = list->visualItemRect(list->item(3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, fourth.center());
    QCOMPARE(editor_->selectedChannels(), (std::vector<int>{1, 3}));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Lines end in CR LF. Channels count from 1, and the frequency is written as MHz with three
    // decimals: 118050 becomes "118.050".
    QCOMPARE(QApplication::clipboard()->text(), QString("Channel,Name,Type,Frequency\r\n"
                                                        "2,CH2,T,118.050\r\n"
                                                        "4,CH4,T,118.100\r\n"));
    const QByteArray before = tableBytes(program_->table);

    select(9);
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    // The clipboard text passes through the import preview under the source name "Clipboard", with
    // renumbering from channel 10.
    QCOMPARE(dialogs_->previewed, QStringList{"Clipboard"});
    QVERIFY(dialogs_->previewOptions.renumber);
    QCOMPARE(dialogs_->previewOptions.firstChannel, 10);
    // Channels 2 and 4 land at 10 and 12, keeping their distance, and channel 11 between them
    // keeps CH11. The pasted name is stored padded to six.
    QCOMPARE(list->item(9)->text(), QString("10 - 118.050, CH2   , T     "));
    QCOMPARE(list->item(10)->text(), ChannelLine(program_->table[10], 10));
    QCOMPARE(QByteArray(program_->table[10].name, 4), QByteArray("CH11"));
    QCOMPARE(list->item(11)->text(), QString("12 - 118.100, CH4   , T     "));
    // The pasted lines become the selection, and the whole paste is a single undo step.
    QCOMPARE(editor_->selectedChannels(), (std::vector<int>{9, 11}));
    QCOMPARE(commands_->history().undoName(), QString("Paste"));

    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(tableBytes(program_->table), before);
    QCOMPARE(list->item(9)->text(), ChannelLine(program_->table[9], 9));

    // The preview's Cancel pastes nothing.
    dialogs_->previewAnswer = false;
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(tableBytes(program_->table), before);
}

void TestFreqEdit::pasteOfBadTextChangesNothing() {
    QStringList errors;
    // Collects error reports instead of showing them.
    program_->showErrorReport = [&](const QString& text) { errors << text; };
    showNumbered();
    const QByteArray before = tableBytes(program_->table);
    select(0);
    QApplication::clipboard()->setText("Channel,Name,Type,Frequency\n1,TWR,,121.510\n");
    QTest::keyClick(editor_->ListBox1, Qt::Key_V, Qt::ControlModifier);
    // 121.510 is off the 25 kHz step. The report names the source and the line, and nothing
    // reaches the preview, the table or the history.
    QCOMPARE(errors, QStringList{"Clipboard, line 2: the frequency 121.510 is not on the 25 kHz "
                                 "step. Nothing was imported"});
    QVERIFY(dialogs_->previewed.isEmpty());
    QCOMPARE(tableBytes(program_->table), before);
    QVERIFY(!commands_->history().canUndo());
}

// Ctrl+F opens the find field; typing selects the next line that matches
// by name, type or frequency, F3 and Shift+F3 go on round the list.
void TestFreqEdit::findWrapsAround() {
    showNumbered();
    program_->table[9] = makeRecord(118600, "TWR", "");
    program_->table[29] = makeRecord(121500, "GUARD", "");
    program_->table[49] = makeRecord(119900, "EDDM", "TWR");
    // Calls the show handler directly, after the records were changed, so the list reflects them.
    editor_->FormShow();
    QVERIFY(editor_->FindEdit->isHidden());
    QTest::keyClick(editor_->ListBox1, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(editor_->FindEdit->isVisible());
    QVERIFY(editor_->FindEdit->hasFocus());

    const QByteArray before = tableBytes(program_->table);
    // Matching ignores case: "twr" finds channel 10's name TWR first.
    QTest::keyClicks(editor_->FindEdit, "twr");
    QCOMPARE(editor_->selectedChannels(), std::vector<int>{9});
    QCOMPARE(editor_->Edit1->text(), QString("TWR"));
    // F3 goes on to channel 50, whose type is TWR. The next F3 wraps back to 10, and Shift+F3 goes
    // backwards, wrapping to 50.
    QTest::keyClick(editor_->FindEdit, Qt::Key_F3);
    QCOMPARE(editor_->selectedChannels(), std::vector<int>{49});
    QTest::keyClick(editor_->FindEdit, Qt::Key_F3);
    QCOMPARE(editor_->selectedChannels(), std::vector<int>{9});
    QTest::keyClick(editor_->FindEdit, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(editor_->selectedChannels(), std::vector<int>{49});

    editor_->FindEdit->clear();
    // Text is also matched against the frequency as shown, here channel 30's "121.500".
    QTest::keyClicks(editor_->FindEdit, "121.5");
    QCOMPARE(editor_->selectedChannels(), std::vector<int>{29});
    QVERIFY(editor_->FindEdit->toolTip().isEmpty());
    // With "121.55" nothing matches: the tooltip says so, and the selection stays where it was.
    QTest::keyClicks(editor_->FindEdit, "5");
    QCOMPARE(editor_->FindEdit->toolTip(), QString("No channel matches"));
    QCOMPARE(editor_->selectedChannels(), std::vector<int>{29});
    // Finding only selects and loads the fields; it stores nothing.
    QCOMPARE(tableBytes(program_->table), before);
}

// In the find field Enter goes on searching and Escape closes the field;
// neither ends the dialog, and Escape in the list still does.
void TestFreqEdit::findFieldKeysDoNotEndTheDialog() {
    program_->table[9] = makeRecord(118600, "TWR", "");
    program_->table[49] = makeRecord(119900, "EDDM", "TWR");
    bool active = false;
    bool openAfterEnter = false;
    bool onlyFindClosed = false;
    std::vector<int> found;
    // No QVERIFY inside: a check that returned early would leave the
    // dialog, and the test, waiting.
    QTimer::singleShot(0, editor_.get(), [&] {
        active = QTest::qWaitForWindowActive(editor_.get());
        QTest::keyClick(editor_->ListBox1, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(editor_->FindEdit, "TWR");
        // Typing "TWR" selects channel 10, Return goes on to 50, and keypad Enter wraps back to
        // 10.
        QTest::keyClick(editor_->FindEdit, Qt::Key_Return);
        QTest::keyClick(editor_->FindEdit, Qt::Key_Enter);
        openAfterEnter = editor_->isVisible();
        found = editor_->selectedChannels();
        // Escape here closes the find field only.
        QTest::keyClick(editor_->FindEdit, Qt::Key_Escape);
        onlyFindClosed = editor_->isVisible() && editor_->FindEdit->isHidden();
        QTest::keyClick(editor_->ListBox1, Qt::Key_Escape);
        // If Escape in the list left the dialog open, ending it with 2 makes exec return and the
        // comparison below fail.
        if (editor_->isVisible()) editor_->done(2);
    });
    QCOMPARE(editor_->exec(), int(QDialog::Rejected));
    QVERIFY(active);
    QVERIFY(openAfterEnter);
    QCOMPARE(found, std::vector<int>{9}); // TWR, then EDDM's type TWR, then TWR again
    QVERIFY(onlyFindClosed);
}

// Ctrl+Z in a field undoes the table's last step (a keystroke), not the
// field's own text; Ctrl+Shift+Z and Ctrl+Y redo.
void TestFreqEdit::undoKeysWorkInTheFields() {
    showNumbered();
    select(1);
    // Appends to "CH2". Each letter is its own step in the history, named after channel 2's name.
    editor_->Edit1->end(false);
    QTest::keyClicks(editor_->Edit1, "AB");
    QCOMPARE(QByteArray(program_->table[1].name, 6), QByteArray("CH2AB "));
    QCOMPARE(commands_->history().undoName(), QString("Edit channel 2 name"));

    // Ctrl+Z in the name field takes back the last keystroke in the table ("CH2AB " becomes "CH2A
    // ") and reloads the field with the stored, padded text.
    QTest::keyClick(editor_->Edit1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(QByteArray(program_->table[1].name, 6), QByteArray("CH2A  "));
    QCOMPARE(editor_->Edit1->text(), QString("CH2A  "));
    QCOMPARE(editor_->ListBox1->item(1)->text(), ChannelLine(program_->table[1], 1));
    // Ctrl+Z in the frequency field undoes the table's name step as well, back to the three
    // characters loaded.
    QTest::keyClick(editor_->MaskEdit1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(program_->table[1].nameLength, 3); // as loaded
    // Ctrl+Shift+Z and Ctrl+Y each redo one step, from any field, bringing back "CH2AB ".
    QTest::keyClick(editor_->Edit2, Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyClick(editor_->Edit1, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(QByteArray(program_->table[1].name, 6), QByteArray("CH2AB "));
    QCOMPARE(editor_->editedChannel(), 1);
    // Undo reloads the fields without storing them again.
    QVERIFY(!commands_->history().canRedo());
}

// Builds a main that creates the application and runs every private slot of the class.
QTEST_MAIN(TestFreqEdit)
#include "tst_freqedit.moc"

// The field's text turns red with a tooltip while it holds what the radio
// would not keep; what the text says is stored all the same.
void TestFreqEdit::fieldTurnsRedForWhatTheRadioWouldChange_data() {
    // `field` is the object name used to find the edit. An empty tooltip means the value is one
    // the radio keeps.
    QTest::addColumn<QString>("field"); // object name
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("frequency in band") << "MaskEdit1"
                                       << "121500"
                                       << "";
    // 140.010 lies above the upper end of 136.975.
    QTest::newRow("frequency above the band") << "MaskEdit1"
                                              << "140010"
                                              << "140.010 is outside 108.000 to 136.975";
    // 10 kHz past 118 MHz is not a multiple of 25.
    QTest::newRow("frequency off the step") << "MaskEdit1"
                                            << "118010"
                                            << "118.010 is not on the 25 kHz step";
    QTest::newRow("name in ASCII") << "Edit1"
                                   << "TWR"
                                   << "";
    QTest::newRow("name with a letter outside ASCII")
        << "Edit1" << QString::fromUtf8("M\u00dcN")
        << "the name holds a character outside printable ASCII";
    QTest::newRow("type with a tab") << "Edit2"
                                     << "A\tB"
                                     << "the type holds a character outside printable ASCII";
    // The seventh character is cut before the check, so only the six stored characters are judged.
    QTest::newRow("beyond the sixth character is cut, not judged")
        << "Edit2" << QString::fromUtf8("ABCDEF\u00dc") << "";
}

void TestFreqEdit::fieldTurnsRedForWhatTheRadioWouldChange() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, tooltip);
    editor_->show();
    select(11);
    auto* edit = editor_->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    // The normal colour is read before typing, for comparison afterwards.
    const QColor normal = edit->palette().color(QPalette::Text);
    if (field == "MaskEdit1") {
        edit->setCursorPosition(0);
        QTest::keyClicks(edit, typed);
        // The value out of band or off the step is still stored: "140010" reads as 140010.
        QCOMPARE(program_->table[11].frequency, typed.toInt());
    } else {
        edit->setText(typed); // keyClicks cannot type a tab into the field
        const ChannelRecord& r = program_->table[11];
        const QByteArray stored(field == "Edit1" ? r.name : r.type, 6);
        // The stored bytes are the first six characters padded with blanks and encoded as Latin-1,
        // even when the field is marked.
        QCOMPARE(stored, typed.left(6).leftJustified(6, ' ').toLatin1());
    }
    QCOMPARE(edit->toolTip(), tooltip);
    // A non-empty tooltip comes with red text; otherwise the colour stays normal.
    QCOMPARE(edit->palette().color(QPalette::Text), tooltip.isEmpty() ? normal : QColor(Qt::red));
    // Back to what the radio holds: the mark goes.
    if (field == "MaskEdit1") {
        edit->setCursorPosition(0);
        // 118.000 is in band and on the step.
        QTest::keyClicks(edit, "118000");
    } else {
        // Two ASCII letters, which clear the mark on either text field.
        edit->setText("OK");
    }
    QVERIFY(edit->toolTip().isEmpty());
    QCOMPARE(edit->palette().color(QPalette::Text), normal);
}
