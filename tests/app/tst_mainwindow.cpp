/*
 * Qt Test suite that drives the main window from start to close. Start gives each test a program
 * in its own temporary folder, with RADIO.INI written before run() and message boxes replaced by
 * lists that record their texts. Serial tests start a sim::SimHost, whose start() returns a device
 * path; [Ports] entries or commandLinePorts map COMn names onto it. Modal dialogs are scripted
 * with QTimer::singleShot(0, ...), which runs inside the loop that a menu trigger opens. Closing
 * the main window asks about changes and writes the settings, so many tests end with close() and
 * then read RADIO.INI.
 */
#include <QtTest>

#include <functional>
#include <vector>

#include <unistd.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/errorreport.h"
#include "app/mainwindow.h"
#include "app/portsetup.h"
#include "app/startup.h"
#include "core/errorreport.h"
#include "core/inifile.h"
#include "core/program.h"
#include "firmware/updatedialog.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/status.h"
#include "service/adcvalueswindow.h"
#include "service/calibration.h"
#include "service/commtestswindow.h"
#include "service/cpushiftwindow.h"
#include "service/rxscanwindow.h"
#include "service/screencapture.h"
#include "service/txtest.h"
#include "sim/host.h"
#include "tests/support/linkaccess.h"

using namespace corbel;

namespace {

// One program start in a folder of its own, with message boxes recorded.
struct Start {
    // The program's folder: RADIO.INI, the marker file and the database files of the tests all go
    // here.
    QTemporaryDir dir;
    Program program;
    std::unique_ptr<Windows> windows;
    QStringList messages;
    QStringList errors;

    Start() {
        program.executableDirectory = dir.path() + '/';
        program.showMessage = [this](const QString& t) { messages << t; };
        program.showErrorReport = [this](const QString& t) { errors << t; };
    }
    // The windows are destroyed while the program they refer to still exists.
    ~Start() { windows.reset(); }
    // Written before run(), because the settings are read at start; the whole file is replaced.
    void ini(const QByteArray& text) const {
        QFile f(dir.filePath("RADIO.INI"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // This does not reset earlier windows, so each Start is run once; a test that needs a second
    // start makes a second Start.
    TForm1& run() {
        windows = CreateWindows(program);
        return *windows->mainWindow;
    }
    TForm1& form1() const { return *windows->mainWindow; }
    // The port setup dialog is built on its first request.
    TForm15& form15() const { return windows->portSetup(); }
};

// Compared exactly, the double space included.
const QString Caption = "Halvar Avionics VHF transceiver  interface";

// Every simulator here gets baud 0; broadcastMs stays 0 unless a test passes a period, as
// onlineThenOffline does with 50.
sim::HostConfig quietSim(int broadcastMs = 0) {
    sim::HostConfig c;
    c.baud = 0;
    c.broadcastMs = broadcastMs;
    return c;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
  private slots:
    void captionsAndMenu();
    void captionShowsFileAndChanges();
    void undoNamesTheStepAndClearsTheMark();
    void closeAsksAboutChanges_data();
    void closeAsksAboutChanges();
    void technicalMenu_data();
    void technicalMenu();
    void opensConfiguredPort_data();
    void opensConfiguredPort();
    void busyPortAtStart();
    void startupLoadErrorSkipsPort();
    void closeWritesSettings();
    void closeKeepsSettingWithLineBreak();
    void verifySettingRemembered_data();
    void verifySettingRemembered();
    void imageFolderRemembered_data();
    void imageFolderRemembered();
    void closeWithUnwritableSettings_data();
    void closeWithUnwritableSettings();
    void closeDuringTransferEndsItThenCloses();
    void onlineThenOffline();
    void linkClockIsTimer2Every20ms();
    void setupDialogShowTouchesNoPort();
    void setupDialogPicksPorts();
    void setupDialogHighIndex();
    void handlerErrorsLeaveTheProgramWorking();
    void escapedErrorIsReported();
    void standardErrorReportLooks();
    void desktopEntryNamesTheWindowClass();
};

void TestMainWindow::captionsAndMenu() {
    Start s;
    TForm1& w = s.run();
    QCOMPARE(w.windowTitle(), Caption);
    QCOMPARE(w.Label1->text(), QString("Corbel frequency list editor"));
    QCOMPARE(w.Label2->text(), QString("Device Offline"));
    QStringList bar;
    for (QAction* a : w.menuBar()->actions()) bar << a->text();
    // Only the top-level items of the menu bar, in order.
    QCOMPARE(bar, (QStringList{"&Setup", "&Frequencies", "&Technical", "Update Corbel software",
                               "&Exit"}));
    auto texts = [](QMenu* m) {
        QStringList l;
        for (QAction* a : m->actions()) l << (a->isSeparator() ? "-" : a->text());
        return l;
    };
    QCOMPARE(texts(w.Setup1), (QStringList{"&Serial communications port", "&Trace to file..."}));
    QCOMPARE(texts(w.Frequencies1),
             (QStringList{"&Edit", "&New", "&Open...", "&Save", "Save &as...", "&Import CSV...",
                          "E&xport CSV...", "Restore from &backup...", "-", "&Upload to device",
                          "&Download from device", "-", "&Undo", "&Redo"}));
    QCOMPARE(texts(w.Technical1),
             (QStringList{"&View ADC values", "&TX power vs. frequency", "&RX level scan",
                          "&CPU frequency vs. RX frequency shift",
                          "&Set voltage measurement calibration", "Set &frequency calibration",
                          "COMM T&ests", "Screen capture", "-",
                          "&Update device software to this version"}));
    // Windows are built on first use: a start builds none but the main
    // window. Asked for, each exists once, with its caption.
    auto dialogs = [&w] {
        // File dialogs are left out, so only the program's own windows are counted.
        QStringList titles;
        for (QObject* o : w.children()) {
            auto* d = qobject_cast<QDialog*>(o);
            if (d && !qobject_cast<QFileDialog*>(o)) titles << d->windowTitle();
        }
        return titles;
    };
    QCOMPARE(dialogs(), QStringList());
    Windows& all = *s.windows;
    // Each accessor builds its window on the first call and returns the same one after that.
    const std::vector<std::function<QDialog*()>> each = {
        [&] { return &all.portSetup(); },          [&] { return &all.freqEdit(); },
        [&] { return &all.rxLevelScan(); },        [&] { return &all.cpuShift(); },
        [&] { return &all.voltageCalibration(); }, [&] { return &all.txTest(); },
        [&] { return &all.transferStatus(); },     [&] { return &all.commTests(); },
        [&] { return &all.firmwareUpdate(); },     [&] { return &all.frequencyCalibration(); },
        [&] { return &all.adcValues(); },          [&] { return &all.screenCapture(); }};
    // Calling twice must give the same pointer; the first call is also what builds the window.
    for (const auto& window : each) QCOMPARE(window(), window());
    // children() keeps the order in which objects were added, so the titles follow the order of
    // the accessors above.
    QCOMPARE(dialogs(),
             (QStringList{"Serial port setup", "FreqEdit", "RX Level scan", "CPU Frequency shift",
                          "Voltage measurement calibration", "TX vs Frequency test", "Status",
                          "COMM Tests", "Corbel Firmware update", "Frequency calibration",
                          "ADC values", "Screen capture"}));
}

// The caption names the database file once there is one or a change, and
// marks unsaved changes with "*": bytes that differ from the last load or
// save, so an edit undone by hand is none.
void TestMainWindow::captionShowsFileAndChanges() {
    Start s;
    TForm1& w = s.run();
    QCOMPARE(w.windowTitle(), Caption);
    TFreqEdit& editor = s.windows->freqEdit();
    // Types the frequency of channel 1 in the editor, then Escape.
    auto typeFrequency = [&](const char* digits) {
        QTimer::singleShot(0, &editor, [&editor, digits] {
            editor.ListBox1->setCurrentRow(0);
            editor.MaskEdit1->setCursorPosition(0);
            QTest::keyClicks(editor.MaskEdit1, digits);
            editor.reject();
        });
        w.Edit1->trigger();
    };
    typeFrequency("121500");
    QCOMPARE(w.windowTitle(), Caption + " - Untitled*");
    // This typing gives back the frequency channel 1 started with, so the bytes match the start
    // again and the caption loses both the "*" and "Untitled".
    typeFrequency("118000");
    QCOMPARE(w.windowTitle(), Caption);
    typeFrequency("121500");
    // Save writes to the name set here, and that name then appears in the caption.
    s.program.freqFilename = s.dir.filePath("club.dat");
    w.Save1->trigger();
    QCOMPARE(w.windowTitle(), Caption + " - club.dat");
    typeFrequency("121525");
    QCOMPARE(w.windowTitle(), Caption + " - club.dat*");

    // The next start loads the file: no change.
    QVERIFY(w.close());
    // A second start in its own folder reads club.dat from the first Start's folder, which lives
    // until the end of the test.
    Start again;
    again.ini("[Setup]\nFreqFilename=" + s.dir.filePath("club.dat").toUtf8() + "\n");
    QCOMPARE(again.run().windowTitle(), Caption + " - club.dat");
}

// "&Undo" names the step it takes back; undoing to the list last saved
// clears the caption's "*"; Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y are the items'
// keys.
void TestMainWindow::undoNamesTheStepAndClearsTheMark() {
    Start s;
    TForm1& w = s.run();
    QVERIFY(!w.Undo1->isEnabled());
    QCOMPARE(w.Undo1->shortcuts(), QList<QKeySequence>{QKeySequence("Ctrl+Z")});
    QCOMPARE(w.Redo1->shortcuts(),
             (QList<QKeySequence>{QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")}));
    TFreqEdit& editor = s.windows->freqEdit();
    // Two typed characters make two undo steps, first back to "T" and then back to the start.
    QTimer::singleShot(0, &editor, [&editor] {
        editor.ListBox1->setCurrentRow(0);
        editor.Edit1->setCursorPosition(0);
        QTest::keyClicks(editor.Edit1, "TW");
        editor.reject();
    });
    w.Edit1->trigger();
    QCOMPARE(w.windowTitle(), Caption + " - Untitled*");
    QCOMPARE(w.Undo1->text(), QString("&Undo Edit channel 1 name"));
    QVERIFY(w.Undo1->isEnabled());
    QVERIFY(!w.Redo1->isEnabled());

    w.Undo1->trigger(); // "T"
    w.Undo1->trigger(); // as started
    QCOMPARE(w.windowTitle(), Caption);
    QVERIFY(!w.Undo1->isEnabled());
    QCOMPARE(w.Redo1->text(), QString("&Redo Edit channel 1 name"));

    w.Redo1->trigger();
    // Names are six bytes padded with spaces; no terminator is compared.
    QCOMPARE(QByteArray(s.program.table[0].name, 6), QByteArray("T     "));
    QCOMPARE(w.windowTitle(), Caption + " - Untitled*");
}

// The folder "missing/" does not exist, so the Save answer fails with "Invalid filename".
void TestMainWindow::closeAsksAboutChanges_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("folder"); // of the database file
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("written");
    const int save = int(SaveChangesAnswer::Save);
    QTest::newRow("no changes: no question") << false << save << "" << true << false;
    QTest::newRow("Save") << true << save << "" << true << true;
    QTest::newRow("Discard") << true << int(SaveChangesAnswer::Discard) << "" << true << false;
    QTest::newRow("Cancel") << true << int(SaveChangesAnswer::Cancel) << "" << false << false;
    QTest::newRow("Save that fails keeps the window")
        << true << save << "missing/" << false << false;
}

void TestMainWindow::closeAsksAboutChanges() {
    QFETCH(bool, changed);
    QFETCH(int, answer);
    QFETCH(QString, folder);
    QFETCH(bool, closes);
    QFETCH(bool, written);
    Start s;
    QStringList questions;
    // Records each question and answers with the row's choice.
    s.program.askSaveChanges = [&](const QString& q) {
        questions << q;
        return SaveChangesAnswer(answer);
    };
    TForm1& w = s.run();
    w.show();
    const QString file = s.dir.filePath(folder + "club.dat");
    s.program.freqFilename = file;
    // Any change to the table counts as unsaved.
    if (changed) s.program.table[2].frequency = 121500;

    // close() returns false when the window stays open.
    QCOMPARE(w.close(), closes);
    QCOMPARE(questions, changed ? QStringList{"Save changes to club.dat?"} : QStringList{});
    QCOMPARE(QFile::exists(file), written);
    QCOMPARE(s.errors, folder.isEmpty() ? QStringList{} : QStringList{"Invalid filename"});
    QCOMPARE(w.isVisible(), !closes);
    // The settings are written only by a close that goes on.
    QCOMPARE(QFile::exists(s.dir.filePath("RADIO.INI")), closes);
}

void TestMainWindow::technicalMenu_data() {
    QTest::addColumn<bool>("marker");
    QTest::newRow("no marker file") << false;
    QTest::newRow("empty marker file") << true;
}

void TestMainWindow::technicalMenu() {
    QFETCH(bool, marker);
    Start s;
    // Creating the file, even empty, is enough.
    if (marker) QVERIFY(QFile(s.dir.filePath("48160.359")).open(QIODevice::WriteOnly));
    TForm1& w = s.run();
    QCOMPARE(w.technicalMenuVisible(), marker);
    // The software update item is shown whether or not the marker exists.
    QVERIFY(w.Updatesoftware1->isVisible());
}

// CommsPort is a zero-based index: "2" opens COM3 and "0x0F", read as hex 15, opens COM16. Junk, a
// missing key and 256 all fall back to index 0, which is COM1.
void TestMainWindow::opensConfiguredPort_data() {
    QTest::addColumn<QByteArray>("commsPort");
    QTest::addColumn<QString>("device");
    QTest::newRow("2 opens COM3") << QByteArray("2") << "COM3";
    QTest::newRow("missing opens COM1") << QByteArray() << "COM1";
    QTest::newRow("junk opens COM1") << QByteArray("x1") << "COM1";
    QTest::newRow("0x0F opens COM16") << QByteArray("0x0F") << "COM16";
    QTest::newRow("256 opens COM1") << QByteArray("256") << "COM1";
}

void TestMainWindow::opensConfiguredPort() {
    QFETCH(QByteArray, commsPort);
    QFETCH(QString, device);
    sim::SimHost sim(quietSim());
    const std::string path = sim.start();
    Start s;
    // Every name points at the simulator: the name shows which was opened.
    QByteArray ini = "[Ports]\n";
    // COM1 to COM16 all lead to the same simulator, so opening succeeds for whichever index is
    // chosen.
    for (int n = 1; n <= 16; ++n) ini += "COM" + QByteArray::number(n) + "=" + path.c_str() + "\n";
    ini += "[Setup]\n";
    // A null array leaves the key out; an empty line is not written.
    if (!commsPort.isNull()) ini += "CommsPort=" + commsPort + "\n";
    s.ini(ini);
    s.run();
    QVERIFY(s.messages.isEmpty());
    QVERIFY(s.program.comm.isOpen());
    QVERIFY(s.program.link.portAvailable());
    QCOMPARE(QString::fromStdString(s.program.comm.DeviceName()), device);
}

void TestMainWindow::busyPortAtStart() {
    sim::SimHost sim(quietSim());
    const std::string path = sim.start();
    TComm holder;
    holder.setDeviceName(path);
    // The port is opened here first, so the program's own open of the same device fails.
    holder.Open();
    Start s;
    // Index 4 is COM5, which the command line maps to the busy device.
    s.ini("[Setup]\nCommsPort=4\n");
    s.program.commandLinePorts["COM5"] = path; // the command line names the device
    TForm1& w = s.run();
    // The holder is named: here it is this test program itself.
    QCOMPARE(s.messages,
             QStringList{QString("The selected port COM5 is not available, please choose another "
                                 "if possible or free this port if it is in use by another "
                                 "application.\n\nCOM5 (%1) is in use by tst_mainwindow "
                                 "(process %2).")
                             .arg(QString::fromStdString(path))
                             .arg(::getpid())});
    QCOMPARE(w.Label2->text(), QString("Device Offline"));
    QVERIFY(!s.program.link.portAvailable());
    QVERIFY(!s.program.comm.isOpen());
}

void TestMainWindow::startupLoadErrorSkipsPort() {
    sim::SimHost sim(quietSim());
    const std::string path = sim.start();
    Start s;
    const QString dat = s.dir.filePath("short.dat");
    {
        QFile f(dat);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1990 zero bytes, too short for the load to read everything it expects.
        f.write(QByteArray(1990, '\0'));
    }
    s.ini("[Setup]\nFreqFilename=" + dat.toUtf8() + "\n");
    // COM1 is reachable, but the port is not opened after the failed load.
    s.program.commandLinePorts["COM1"] = path;
    s.run();
    QCOMPARE(s.errors, QStringList{"Read beyond end of file"});
    // Half a file loaded matches no file: an unsaved change.
    QCOMPARE(s.form1().windowTitle(), Caption + " - short.dat*");
    QVERIFY(!s.program.comm.isOpen());
    QVERIFY(!s.program.link.portAvailable());
    // The file name is kept even though loading failed.
    QCOMPARE(s.program.freqFilename, dat);
}

void TestMainWindow::closeWritesSettings() {
    Start s;
    s.ini("[Ports]\nCOM9=/dev/null\n[Setup]\nCommsPort=0x08\nFreqFilename=/nowhere/club.dat\n");
    // CommsPort given in hex is written back in decimal, index 8 as "8".
    TForm1& w = s.run(); // COM9 is no character device: not available
    QVERIFY(w.close());
    const IniFile ini(s.dir.filePath("RADIO.INI"));
    QCOMPARE(ini.ReadString("Setup", "CommsPort", ""), QString("8"));
    QCOMPARE(ini.ReadString("Setup", "FreqFilename", ""), QString("/nowhere/club.dat"));
    // Entries in [Ports] are written back unchanged.
    QCOMPARE(ini.ReadString("Ports", "COM9", ""), QString("/dev/null"));
}

// A remembered file name with a line break is not written into RADIO.INI:
// the earlier one stays, and the user is told once.
void TestMainWindow::closeKeepsSettingWithLineBreak() {
    Start s;
    s.ini("[Setup]\nCommsPort=0\nFreqFilename=/nowhere/old.dat\n");
    TForm1& w = s.run();
    s.messages.clear();
    // The injected "[Setup]" and "CommsPort=9" lines must not reach the file; the check of
    // CommsPort below shows they did not.
    s.program.freqFilename = "/nowhere/a\n[Setup]\nCommsPort=9\n.dat";
    QVERIFY(w.close());
    QCOMPARE(s.messages.size(), 1);
    QVERIFY2(s.messages[0].contains("line break"), qPrintable(s.messages[0]));
    QCOMPARE(s.errors, QStringList());
    const IniFile ini(s.dir.filePath("RADIO.INI"));
    QCOMPARE(ini.ReadString("Setup", "FreqFilename", ""), QString("/nowhere/old.dat"));
    QCOMPARE(ini.ReadString("Setup", "CommsPort", ""), QString("0"));
}

// The firmware dialog's "Verify after writing" lives in RADIO.INI; a file
// that never had it switched on is not given the key.
void TestMainWindow::verifySettingRemembered_data() {
    // line is empty or the key as stored; written is what RADIO.INI holds after the close.
    QTest::addColumn<QByteArray>("line"); // in [Setup]
    QTest::addColumn<bool>("checked");    // what the dialog shows
    QTest::addColumn<bool>("setTo");
    QTest::addColumn<QString>("written"); // empty: no key
    QTest::newRow("absent, left off") << QByteArray() << false << false << "";
    QTest::newRow("absent, switched on") << QByteArray() << false << true << "1";
    QTest::newRow("on, switched off") << QByteArray("VerifyAfterWriting=1") << true << false << "0";
    QTest::newRow("on, left on") << QByteArray("VerifyAfterWriting=1") << true << true << "1";
}

void TestMainWindow::verifySettingRemembered() {
    QFETCH(QByteArray, line);
    QFETCH(bool, checked);
    QFETCH(bool, setTo);
    QFETCH(QString, written);
    Start s;
    s.ini("[Ports]\nCOM1=/dev/null\n[Setup]\nCommsPort=0\n" + line + "\n");
    TForm1& w = s.run();
    TForm11& dialog = s.windows->firmwareUpdate();
    // FormShow is called directly to load the check box from the settings without opening the
    // dialog.
    dialog.FormShow();
    QCOMPARE(dialog.CheckBox1->isChecked(), checked);
    dialog.CheckBox1->setChecked(setTo);
    // The dialog's timers are stopped so that they do not run while the test closes the window.
    dialog.Timer1->stop();
    dialog.Timer2->stop();
    QVERIFY(w.close());
    const IniFile ini(s.dir.filePath("RADIO.INI"));
    QCOMPARE(ini.ReadString("Setup", "VerifyAfterWriting", ""), written);
}

// "Load image file..." starts in the folder it last took an image from,
// kept in RADIO.INI; a file that never had one is not given the key.
void TestMainWindow::imageFolderRemembered_data() {
    QTest::addColumn<QString>("remembered"); // in RADIO.INI, under the test's folder
    QTest::addColumn<QString>("loadFrom");   // empty: cancelled
    QTest::addColumn<QString>("written");    // empty: no key
    QTest::newRow("none, cancelled") << ""
                                     << ""
                                     << "";
    QTest::newRow("none, loaded") << ""
                                  << "new"
                                  << "new";
    QTest::newRow("remembered, loaded from another") << "old"
                                                     << "new"
                                                     << "new";
    QTest::newRow("remembered, cancelled") << "old"
                                           << ""
                                           << "old";
}

void TestMainWindow::imageFolderRemembered() {
    QFETCH(QString, remembered);
    QFETCH(QString, loadFrom);
    QFETCH(QString, written);
    Start s;
    const auto folder = [&](const QString& name) { return s.dir.filePath(name); };
    // The ImageFolder key is written only when the row remembers a folder; the folder "old" is
    // never made, and the dialog still offers it.
    s.ini("[Ports]\nCOM1=/dev/null\n[Setup]\nCommsPort=0\n" +
          (remembered.isEmpty() ? QByteArray() : "ImageFolder=" + folder(remembered).toUtf8()) +
          "\n");
    QVERIFY(QDir().mkpath(folder("new")));
    const QString image = folder("new") + "/image.bin";
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x22'));
    }
    TForm1& w = s.run();
    TForm11& dialog = s.windows->firmwareUpdate();
    QString askedIn;
    // Replaces the file dialog: records the folder it would open in and returns an empty name when
    // the row cancels.
    dialog.chooseImageFile = [&](const QString& start) {
        askedIn = start;
        return loadFrom.isEmpty() ? QString() : image;
    };
    dialog.Button2Click();
    // With no remembered folder, the program's data directory is offered.
    QCOMPARE(askedIn, remembered.isEmpty() ? s.program.dataDirectory() : folder(remembered));
    QCOMPARE(dialog.imageFile(), loadFrom.isEmpty() ? QString() : image);
    QVERIFY(w.close());
    const IniFile ini(s.dir.filePath("RADIO.INI"));
    QCOMPARE(ini.ReadString("Setup", "ImageFolder", ""),
             written.isEmpty() ? QString() : folder(written));
}

void TestMainWindow::closeWithUnwritableSettings_data() {
    QTest::addColumn<bool>("quitAnyway");
    QTest::newRow("No keeps the window open") << false;
    QTest::newRow("Yes quits without the settings") << true;
}

void TestMainWindow::closeWithUnwritableSettings() {
    QFETCH(bool, quitAnyway);
    sim::SimHost sim(quietSim());
    const std::string path = sim.start();
    Start s;
    QStringList questions;
    s.program.askQuestion = [&](const QString& q) {
        questions << q;
        return quitAnyway;
    };
    // A folder with the settings file's name blocks the write at close.
    QVERIFY(QDir(s.dir.path()).mkdir("RADIO.INI"));
    s.program.commandLinePorts["COM1"] = path;
    TForm1& w = s.run();
    w.show();
    QCOMPARE(w.close(), quitAnyway);
    QCOMPARE(s.errors, QStringList{"Unable to write to " + s.dir.filePath("RADIO.INI")});
    QCOMPARE(questions, QStringList{"Quit without saving the settings?"});
    QCOMPARE(w.isVisible(), !quitAnyway);
    // Answering No keeps the window and the port open; quitting closes the port.
    QCOMPARE(s.program.comm.isOpen(), !quitAnyway);
}

// A close while an upload runs cancels the upload after the channel on the
// line and then closes the window the usual way, without a second click.
void TestMainWindow::closeDuringTransferEndsItThenCloses() {
    sim::SimHost radio(quietSim());
    const std::string path = radio.start();
    Start s;
    s.program.commandLinePorts["COM1"] = path;
    TForm1& w = s.run();
    w.show();
    QVERIFY(s.program.link.portAvailable());

    int channels = 0;
    bool refused = false;
    FreqListCommands& commands = s.windows->freqCommands();
    // Called once for each channel sent. On the 10th call a close is tried from inside the upload
    // loop; it is refused, and the upload is ended instead.
    commands.pumpPending = [&] {
        if (++channels == 10) refused = !w.close();
        // Lets queued events run, as the upload's own pumping would.
        QCoreApplication::processEvents();
    };
    commands.Uploadtodevice1Click();
    // The window is still open right after the upload returns; the close that was asked for
    // happens later from the event loop, which the QTRY below waits for.
    QVERIFY(refused); // the upload's loop was still on the stack
    QCOMPARE(channels, 10);
    QVERIFY(!s.program.transferRunning);
    QVERIFY(w.isVisible());

    QTRY_VERIFY(!w.isVisible());
    QVERIFY(!s.program.comm.isOpen());
    // That deferred close wrote the settings, as an ordinary close does.
    QVERIFY(QFile::exists(s.dir.filePath("RADIO.INI")));
    QVERIFY(s.messages.isEmpty());
    QVERIFY(s.errors.isEmpty());
}

void TestMainWindow::onlineThenOffline() {
    sim::SimHost sim(quietSim(50));
    const std::string path = sim.start();
    Start s;
    s.program.commandLinePorts["COM1"] = path;
    TForm1& w = s.run();
    // With the timer stopped, each Timer2Timer call below is exactly one 20 ms tick.
    w.Timer2->stop(); // ticks are driven by hand below
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->text(), QString("Device Online"), 3000);
    sim.withCore([](sim::SimCore& c) { c.faults.silent = true; });
    // 150 ms is three broadcast periods of 50 ms, enough for a broadcast already under way to
    // arrive before the silence is counted.
    QTest::qWait(150); // let a broadcast already on its way arrive
    QCoreApplication::processEvents();
    // 100 ticks of silence, 2 s at 20 ms a tick, do not yet mark the device offline; 25 more, 2.5
    // s in all, do.
    for (int i = 0; i < 4 * 25; ++i) w.Timer2Timer();
    QCOMPARE(w.Label2->text(), QString("Device Online"));
    for (int i = 0; i < 25; ++i) w.Timer2Timer();
    QCOMPARE(w.Label2->text(), QString("Device Offline"));
    sim.withCore([](sim::SimCore& c) { c.faults.silent = false; });
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->text(), QString("Device Online"), 3000);
}

// Every link time-out is counted in Timer2 ticks: the tick must be 20 ms
// and each one must reach the link.
void TestMainWindow::linkClockIsTimer2Every20ms() {
    Start s;
    TForm1& w = s.run();
    QVERIFY(w.Timer2->isActive());
    QCOMPARE(w.Timer2->interval(), 20);
    QCOMPARE(w.Timer2->timerType(), Qt::PreciseTimer);
    QVERIFY(!w.Timer2->isSingleShot());
    QCOMPARE(w.findChild<QTimer*>("Timer2"), w.Timer2);
    w.Timer2->stop();
    // The counters are set through the test access class so that the change from one tick can be
    // seen exactly.
    LinkTestAccess::linkTimeout(s.program.link) = 10;
    LinkTestAccess::tickCounter(s.program.link) = 0;
    // One timeout of the timer is one tick of the link.
    QVERIFY(QMetaObject::invokeMethod(w.Timer2, "timeout", Qt::DirectConnection));
    QCOMPARE(s.program.link.linkTimeout(), std::uint8_t(9));
    QCOMPARE(s.program.link.tickCounter(), std::uint8_t(1));
}

void TestMainWindow::setupDialogShowTouchesNoPort() {
    sim::SimHost sim(quietSim());
    const std::string path = sim.start();
    Start s;
    s.ini("[Setup]\nCommsPort=2\n");
    s.program.commandLinePorts["COM3"] = path;
    s.run();
    QVERIFY(s.program.comm.isOpen());
    TForm15& d = s.form15();
    d.show();
    // Index 2 from CommsPort=2 is the third item, COM3, already open.
    QCOMPARE(d.selectedItem(), 2);
    QVERIFY(s.program.comm.isOpen());
    QCOMPARE(QString::fromStdString(s.program.comm.DeviceName()), QString("COM3"));
    QVERIFY(s.messages.isEmpty());
    d.hide();
    d.show(); // and again: still nothing happens to the port
    QVERIFY(s.program.comm.isOpen());
    QVERIFY(s.messages.isEmpty());
    QCOMPARE(d.windowTitle(), QString("Serial port setup"));
    QCOMPARE(d.RadioGroup2->title(), QString("COM port number"));
}

void TestMainWindow::setupDialogPicksPorts() {
    sim::SimHost free5(quietSim());
    sim::SimHost busy7(quietSim());
    const std::string p5 = free5.start();
    const std::string p7 = busy7.start();
    TComm holder;
    holder.setDeviceName(p7);
    holder.Open();

    Start s;
    s.program.commandLinePorts["COM5"] = p5;
    s.program.commandLinePorts["COM7"] = p7;
    s.ini("[Ports]\nCOM1=/dev/null\n");
    s.run();
    // The single message at start comes from COM1 being mapped to /dev/null.
    QCOMPARE(s.messages.size(), 1); // COM1 is not usable
    TForm15& d = s.form15();
    d.show();

    // Button ids are zero-based, so button 4 is COM5; a click opens the port at once.
    d.RadioGroup2Items->button(4)->click(); // COM5, free
    QVERIFY(s.program.comm.isOpen());
    QVERIFY(s.program.link.portAvailable());
    QCOMPARE(s.program.portIndex, std::uint8_t(4));
    QCOMPARE(s.messages.size(), 1);

    d.RadioGroup2Items->button(6)->click(); // COM7, held by another
    QCOMPARE(s.messages.size(), 2);
    QCOMPARE(s.messages.last(),
             PortNotAvailableText(7) + QString("\n\nCOM7 (%1) is in use by tst_mainwindow (process "
                                               "%2).")
                                           .arg(QString::fromStdString(p7))
                                           .arg(::getpid()));
    QVERIFY(s.messages.last().startsWith("The selected port COM7 is not available, please"));
    QVERIFY(!s.program.comm.isOpen());
    QVERIFY(!s.program.link.portAvailable());
    // The failed pick still becomes the port index, and the close below writes it as 6.
    QCOMPARE(s.program.portIndex, std::uint8_t(6)); // remembered all the same

    QVERIFY(s.form1().close());
    QCOMPARE(IniFile(s.dir.filePath("RADIO.INI")).ReadInteger("Setup", "CommsPort", -1), 6);
}

void TestMainWindow::setupDialogHighIndex() {
    Start s;
    // A machine without serial devices.
    s.program.systemRoots.sys = s.dir.filePath("sys");
    s.program.systemRoots.dev = s.dir.filePath("dev");
    s.ini("[Setup]\nCommsPort=20\n");
    s.run();
    // CommsPort=20 stands for COM21, whose device is /dev/ttyS20.
    QCOMPARE(s.messages, QStringList{PortNotAvailableText(21) +
                                     "\n\nThere is no device /dev/ttyS20. No serial device is "
                                     "present."});
    TForm15& d = s.form15();
    d.show();
    // The dialog has 16 items, so an index of 20 shows as the last one, 15.
    QCOMPARE(d.selectedItem(), 15);
    QCOMPARE(s.program.portIndex, std::uint8_t(20)); // unchanged until a pick
    QCOMPARE(QString::fromStdString(s.program.comm.DeviceName()), QString("COM21"));
    QCOMPARE(s.messages.size(), 1);
}

// The error is caught at the handler, not by the application's last net:
// a trigger from here would see it escape otherwise.
void TestMainWindow::handlerErrorsLeaveTheProgramWorking() {
    Start s;
    s.run();
    s.program.freqFilename = s.dir.filePath("missing-folder/club.dat");
    // Each failing save reports its error once and leaves the menu usable for the next one.
    for (int i = 0; i < 3; ++i) s.form1().Save1->trigger();
    QCOMPARE(s.errors, QStringList(3, "Invalid filename"));
    s.program.freqFilename = s.dir.filePath("club.dat");
    s.form1().Save1->trigger();
    // The fourth save succeeds and adds no report.
    QCOMPARE(s.errors.size(), 3);
    QVERIFY(QFile::exists(s.dir.filePath("club.dat")));
    QVERIFY(s.form1().menuBar()->isEnabled());
}

void TestMainWindow::escapedErrorIsReported() {
    Start s;
    s.run();
    // The application reports escaped errors through this program's recorder; it is set back to
    // null before s is destroyed.
    static_cast<CorbelApplication*>(qApp)->setProgram(&s.program);
    s.program.freqFilename = s.dir.filePath("missing-folder/club.dat");
    // Queued, so the handler runs from the event loop like a menu click.
    QMetaObject::invokeMethod(s.form1().Save1, "trigger", Qt::QueuedConnection);
    QTRY_COMPARE(s.errors.size(), 1);
    QCOMPARE(s.errors[0], QString("Invalid filename"));
    QVERIFY(s.form1().isEnabled()); // and the program goes on
    static_cast<CorbelApplication*>(qApp)->setProgram(nullptr);
}

void TestMainWindow::standardErrorReportLooks() {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Runs inside the message box's modal loop, reads the box and closes it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    StandardErrorReport("File not found");
    // The title is the caption without its last word, and the text gains a full stop.
    QCOMPARE(title, QString("Halvar Avionics VHF transceiver"));
    QCOMPARE(text, QString("File not found."));
    QCOMPARE(icon, QMessageBox::Critical);
}

// Docks group a program's windows by the desktop entry's StartupWMClass:
// on X11 the class of every window is the application's name (the second
// string of WM_CLASS), on Wayland the application id is the desktop
// entry's name.
void TestMainWindow::desktopEntryNamesTheWindowClass() {
    // SetApplicationNames changes names for the whole process; the old ones are restored at the
    // end of the test.
    const QString name = QCoreApplication::applicationName();
    const QString entry = QGuiApplication::desktopFileName();
    SetApplicationNames();
    QFile file(QStringLiteral(CORBEL_SOURCE_DIR "/packaging/%1.desktop")
                   .arg(QGuiApplication::desktopFileName()));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // The desktop entry must have exactly one StartupWMClass line, and its value must be the
    // application name.
    const QStringList wmClass = lines.filter(QRegularExpression("^StartupWMClass="));
    QCOMPARE(wmClass.size(), 1);
    QCOMPARE(wmClass[0].section('=', 1), QCoreApplication::applicationName());
    QCOMPARE(QCoreApplication::applicationName(), QString::fromLatin1(ApplicationTitle));
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(entry);
}

int main(int argc, char** argv) {
    // CorbelApplication rather than QApplication, because escapedErrorIsReported casts qApp to it.
    CorbelApplication app(argc, argv);
    TestMainWindow t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_mainwindow.moc"
