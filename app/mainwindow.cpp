/*
 * Builds the fixed-size main window, its menus and labels, and ties the program's serial port,
 * link status and link clock to it. The constructor wires the port callbacks and the clock's
 * timer, then FormCreate chooses folders, loads settings and the frequency table, and opens the
 * port. Menu commands forward to the frequency list commands or to dialogs held by Windows, which
 * setWindows must supply before any command runs; dialogs are refused while a transfer runs.
 * Closing asks about unsaved changes and saves settings before closing the port and trace, and
 * waits while a transfer is still running.
 */
#include "app/mainwindow.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/errorreport.h"
#include "app/portsetup.h"
#include "app/startup.h"
#include "core/folders.h"
#include "core/ioerror.h"
#include "core/linkclock.h"
#include "core/localpath.h"
#include "core/program.h"
#include "core/settings.h"
#include "firmware/updatedialog.h"
#include "freqlist/commands.h"
#include "freqlist/freqtable.h"
#include "service/adcvalueswindow.h"
#include "service/calibration.h"
#include "service/commtestswindow.h"
#include "service/cpushiftwindow.h"
#include "service/rxscanwindow.h"
#include "service/screencapture.h"
#include "service/txtest.h"

namespace corbel {

namespace {
// Name of the file whose presence in any marker directory shows the Technical menu.
const char* const MarkerFileName = "48160.359";
const char* const QuitWithoutSettingsText = "Quit without saving the settings?";
// A line break in a value would end its line in RADIO.INI.
const QString LineBreakSettingText =
    QStringLiteral("RADIO.INI cannot keep %1: the name holds a line break. It keeps the earlier "
                   "setting.");
const char* const MainCaption = "Halvar Avionics VHF transceiver  interface";

} // namespace

// HasUnsavedChanges is asked once, so the name test and the '*' agree.
QString MainWindowCaption(const Program& program) {
    QString caption = QString::fromLatin1(MainCaption);
    const bool changed = HasUnsavedChanges(program);
    if (program.freqFilename.isEmpty() && !changed) return caption;
    caption += " - " + ListName(program);
    if (changed) caption += '*';
    return caption;
}

TForm1::TForm1(Program& program, QWidget* parent)
    : QMainWindow(parent), program_(program), clock_(std::make_unique<LinkClock>(program, this)) {
    setObjectName("TForm1");
    setWindowTitle(QString::fromLatin1(MainCaption));
    // 359 by 179 is the base size; fitMenuBar may widen it once the menus exist.
    setFixedSize(359, 179);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* central = new QWidget(this);
    Label1 = new QLabel("Corbel frequency list editor", central);
    Label1->setObjectName("Label1");
    QFont font("Arial");
    font.setBold(true);
    font.setPixelSize(16);
    Label1->setFont(font);
    Label1->setAlignment(Qt::AlignCenter);
    Label2 = new QLabel("Label2", central);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignCenter);
    PortStatus = new QLabel(central);
    PortStatus->setObjectName("PortStatus");
    PortStatus->setAlignment(Qt::AlignCenter);
    PortStatus->setWordWrap(true);
    auto* layout = new QVBoxLayout(central);
    layout->addStretch(1);
    layout->addWidget(Label1);
    layout->addSpacing(12);
    layout->addWidget(Label2);
    layout->addWidget(PortStatus);
    layout->addStretch(2);
    setCentralWidget(central);

    buildMenu();

    // The port is configured before its receive handler is set; received bytes go through
    // Comm1RxChar to the link.
    program_.ConfigureComm1();
    program_.comm.OnRxChar =
        Guarded(program_, [this](TCustomComm&, int count) { Comm1RxChar(count); });
    // Status texts from the link appear in Label2, which FormCreate and a lost port also set to
    // "Device Offline".
    program_.link.onStatusText = [this](const char* text) { Label2->setText(text); };

    // Timer2 is the clock's own timer, not a new one.
    Timer2 = clock_->timer;
    // A timeout may stand for several ticks: the clock rests while nothing is due.
    connect(Timer2, &QTimer::timeout, this,
            Guarded(program_, [this] { portEvent(clock_->timeout()); }));
    Timer2->start();

    // Needs the menu built first: it may reveal the Technical menu and start the trace with Trace1
    // checked.
    FormCreate();
    updateCaption();
    // Last, once the Technical menu's visibility is settled, because only visible actions are
    // measured.
    fitMenuBar();
}

void TForm1::setWindows(Windows* windows) {
    windows_ = windows;
    // Table state changes refresh the caption and the Undo/Redo texts; with no windows,
    // updateUndoItems leaves both items plain and disabled.
    if (windows_)
        windows_->freqCommands().onTableStateChanged = [this] {
            updateCaption();
            updateUndoItems();
        };
    updateUndoItems();
}

void TForm1::updateCaption() {
    setWindowTitle(MainWindowCaption(program_));
}

void TForm1::fitMenuBar() {
    // Qt's menu bar does not wrap: widen the window so that "Update Corbel
    // software" and "&Exit" stay in sight instead of behind an overflow.
    const QFontMetrics fm(menuBar()->font());
    int width = 0;
    for (QAction* a : menuBar()->actions()) {
        // The '&' mnemonic markers are not drawn, so they are removed before measuring; 18 pixels
        // per item and 16 overall are added as padding, and the width never drops below 359.
        if (a->isVisible()) width += fm.horizontalAdvance(QString(a->text()).remove('&')) + 18;
    }
    setFixedSize(std::max(359, width + 16), 179);
}

// Clears every callback that captures this, so the port, link and trace no longer reach the window
// once it is gone.
TForm1::~TForm1() {
    program_.comm.OnRxChar = nullptr;
    program_.link.onStatusText = nullptr;
    program_.trace.onWriteError = nullptr;
}

// Long on purpose: the menus built in the order the bar shows them.
void TForm1::buildMenu() {
    // Makes a named menu item whose click runs slot through Guarded; the object names let items be
    // looked up by name.
    auto action = [this](QMenu* menu, const char* name, const char* text, void (TForm1::*slot)()) {
        auto* a = menu->addAction(QString::fromLatin1(text));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, Guarded(program_, [this, slot] { (this->*slot)(); }));
        return a;
    };
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");

    Setup1 = bar->addMenu("&Setup");
    Setup1->setObjectName("Setup1");
    Serialcommunicationsport1 =
        action(Setup1, "Serialcommunicationsport1", "&Serial communications port",
               &TForm1::Serialcommunicationsport1Click);
    Trace1 = action(Setup1, "Trace1", "&Trace to file...", &TForm1::Trace1Click);
    Trace1->setCheckable(true);

    Frequencies1 = bar->addMenu("&Frequencies");
    Frequencies1->setObjectName("Frequencies1");
    Edit1 = action(Frequencies1, "Edit1", "&Edit", &TForm1::Edit1Click);
    New1 = action(Frequencies1, "New1", "&New", &TForm1::New1Click);
    Open1 = action(Frequencies1, "Open1", "&Open...", &TForm1::Open1Click);
    Save1 = action(Frequencies1, "Save1", "&Save", &TForm1::Save1Click);
    Saveas1 = action(Frequencies1, "Saveas1", "Save &as...", &TForm1::Saveas1Click);
    ImportCSV1 = action(Frequencies1, "ImportCSV1", "&Import CSV...", &TForm1::ImportCSV1Click);
    ExportCSV1 = action(Frequencies1, "ExportCSV1", "E&xport CSV...", &TForm1::ExportCSV1Click);
    Restorefrombackup1 = action(Frequencies1, "Restorefrombackup1", "Restore from &backup...",
                                &TForm1::Restorefrombackup1Click);
    Frequencies1->addSeparator();
    Uploadtodevice1 =
        action(Frequencies1, "Uploadtodevice1", "&Upload to device", &TForm1::Uploadtodevice1Click);
    Downloadfromdevice1 = action(Frequencies1, "Downloadfromdevice1", "&Download from device",
                                 &TForm1::Downloadfromdevice1Click);
    Frequencies1->addSeparator();
    Undo1 = action(Frequencies1, "Undo1", "&Undo", &TForm1::Undo1Click);
    Undo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Redo1 = action(Frequencies1, "Redo1", "&Redo", &TForm1::Redo1Click);
    Redo1->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    // The Undo/Redo texts are refreshed each time the menu opens, not only on table changes.
    connect(Frequencies1, &QMenu::aboutToShow, this, [this] { updateUndoItems(); });

    Technical1 = bar->addMenu("&Technical");
    Technical1->setObjectName("Technical1");
    ViewADCvalues1 =
        action(Technical1, "ViewADCvalues1", "&View ADC values", &TForm1::ViewADCvalues1Click);
    TXpowervsfrequency1 = action(Technical1, "TXpowervsfrequency1", "&TX power vs. frequency",
                                 &TForm1::TXpowervsfrequency1Click);
    RXlevelscan1 = action(Technical1, "RXlevelscan1", "&RX level scan", &TForm1::RXlevelscan1Click);
    CPUfrequencyvsRXfrequencyshift1 = action(Technical1, "CPUfrequencyvsRXfrequencyshift1",
                                             "&CPU frequency vs. RX frequency shift",
                                             &TForm1::CPUfrequencyvsRXfrequencyshift1Click);
    Setvoltagemeasurementcalibration1 = action(Technical1, "Setvoltagemeasurementcalibration1",
                                               "&Set voltage measurement calibration",
                                               &TForm1::Setvoltagemeasurementcalibration1Click);
    Setfrequencycalibration1 =
        action(Technical1, "Setfrequencycalibration1", "Set &frequency calibration",
               &TForm1::Setfrequencycalibration1Click);
    COMMTests1 = action(Technical1, "COMMTests1", "COMM T&ests", &TForm1::COMMTests1Click);
    Screencapture1 =
        action(Technical1, "Screencapture1", "Screen capture", &TForm1::Screencapture1Click);
    Technical1->addSeparator();
    Updatedevicefirmware1 =
        action(Technical1, "Updatedevicefirmware1", "&Update device software to this version",
               &TForm1::Updatedevicefirmware1Click);
    // Hidden unless the marker file is found at start.
    Technical1->menuAction()->setVisible(false);

    // Actions on the bar itself, without a menu: this one opens the same firmware update window as
    // Updatedevicefirmware1, the next one closes the window.
    Updatesoftware1 = bar->addAction("Update Corbel software");
    Updatesoftware1->setObjectName("Updatesoftware1");
    connect(Updatesoftware1, &QAction::triggered, this,
            Guarded(program_, [this] { Updatesoftware1Click(); }));
    Exit1 = bar->addAction("&Exit");
    Exit1->setObjectName("Exit1");
    connect(Exit1, &QAction::triggered, this, Guarded(program_, [this] { Exit1Click(); }));
}

bool TForm1::technicalMenuVisible() const {
    return Technical1->menuAction()->isVisible();
}

void TForm1::FormCreate() {
    // Beside the executable when it may write there, else the user's folders.
    ChooseProgramFolders(program_);
    // One folder holding the marker file is enough; nothing here hides the menu again.
    for (const QString& folder : program_.markerDirectories()) {
        if (QFile::exists(folder + QString::fromLatin1(MarkerFileName)))
            Technical1->menuAction()->setVisible(true);
    }

    const QString complaint = LoadSettings(program_);
    // A settings complaint is shown, but start-up goes on.
    if (!complaint.isEmpty() && program_.showMessage) program_.showMessage(complaint);

    Label2->setText("Device Offline");
    if (!program_.traceFile.isEmpty()) startTrace(program_.traceFile);

    // The defaults are what a start without a file loads. A load that
    // fails half-way leaves a table that differs from them and matches no
    // file: it counts as changed.
    ResetFrequencyTable(program_.table);
    MarkTableSaved(program_);
    try {
        StartupLoad(program_);
        MarkTableSaved(program_);
    } catch (const std::exception& e) {
        // The rest of the start-up (opening the port) is skipped; the user
        // can still pick a port in the setup dialog.
        ReportException(program_, e);
        return;
    }

    // OpenCommPort is passed portIndex + 1: a portIndex of 0 gives 1.
    OpenCommPort(program_, program_.portIndex + 1);
}

// Each return of false stops the close: a running transfer, a declined or failed save question, or
// settings that could not be written when quitting anyway is declined.
bool TForm1::FormCloseQuery() {
    if (program_.transferRunning) {
        // The transfer's loop is still on the stack: cancel it, and close
        // once it has ended (transferRunningChanged).
        program_.cancelFlag = true;
        closeAfterTransfer_ = true;
        return false;
    }
    if (windows_) {
        bool goOn = false;
        try {
            // goOn stays false if the question throws, so the close is refused.
            goOn = windows_->freqCommands().AskToSaveChanges();
        } catch (const std::exception& e) {
            // A save that failed must not let the changes go with the window.
            ReportException(program_, e);
        }
        updateCaption(); // a Save may have named a file
        if (!goOn) return false;
    }
    try {
        PrepareSettingsFolder(program_);
        // SaveSettings returns the names of the refused settings; all of them are joined into one
        // message.
        const QStringList refused = SaveSettings(program_);
        // The earlier values stay; said once.
        if (!refused.isEmpty() && program_.showMessage)
            program_.showMessage(LineBreakSettingText.arg(refused.join(QStringLiteral(", "))));
    } catch (const std::exception& e) {
        ReportException(program_, e);
        // A folder the user cannot write to must not make the program
        // impossible to close.
        if (!program_.askQuestion || !program_.askQuestion(QuitWithoutSettingsText)) return false;
    }
    // Reached only once changes and settings are settled: the port closes, the link is told it has
    // no port, and the trace ends.
    program_.comm.Close();
    program_.link.setPortAvailable(false);
    stopTrace();
    return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A refused close ignores the event, so the window stays open.
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TForm1::Timer2Timer() {
    // The same handling as a timeout of the clock's timer, but for a single tick.
    portEvent(clock_->tick());
}

void TForm1::portEvent(PortWatch::Event event) {
    switch (event) {
    case PortWatch::Event::Lost:
        // Shown online again by the first broadcast once the port is back.
        program_.link.setOffline();
        Label2->setText("Device Offline");
        // The text names the comm's device and the device the watch reports.
        PortStatus->setText(QStringLiteral("Port %1 lost (%2); waiting for it to come back")
                                .arg(QString::fromStdString(program_.comm.DeviceName()),
                                     QString::fromStdString(clock_->watch.device())));
        break;
    case PortWatch::Event::Back:
    // A port that came back or was replaced clears the lost-port text; the online label waits for
    // the link.
    case PortWatch::Event::Superseded:
        PortStatus->clear();
        break;
    case PortWatch::Event::None:
        break;
    }
}

void TForm1::Comm1RxChar(int count) {
    // count comes from the port's receive event and is passed on to the link unchanged.
    program_.link.Comm1RxChar(count);
}

bool TForm1::idle() const {
    return !program_.transferRunning;
}

void TForm1::transferRunningChanged(bool running) {
    // The whole menu bar is disabled while a transfer runs, so no command can start beside it.
    menuBar()->setEnabled(!running);
    if (running || !closeAfterTransfer_) return;
    // Cleared first, so a later transfer end does not close again.
    closeAfterTransfer_ = false;
    // Queued: the transfer's handler returns first.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TForm1::Serialcommunicationsport1Click() {
    // windows_ is dereferenced here, so menu commands need setWindows first.
    if (idle()) windows_->portSetup().exec();
}

void TForm1::Trace1Click() {
    if (program_.trace.Active()) {
        stopTrace();
        return;
    }
    const QString path =
        chooseTraceFile
            ? chooseTraceFile()
            : QFileDialog::getSaveFileName(this, QStringLiteral("Trace to file"), QString(),
                                           QStringLiteral("Trace files (*.txt);;All files (*)"));
    // A cancelled dialog or a failed start sets the check mark back to the trace's real state,
    // since triggering a checkable item has already toggled it.
    if (path.isEmpty() || !startTrace(path)) Trace1->setChecked(program_.trace.Active());
}

bool TForm1::startTrace(const QString& path) {
    if (!program_.trace.Start(LocalPath(path))) {
        if (program_.showMessage)
            program_.showMessage(QStringLiteral("Cannot write the trace to %1").arg(path));
        Trace1->setChecked(false);
        return false;
    }
    // The link gets the trace only after Start succeeded; stopTrace takes it away again.
    program_.link.trace = &program_.trace;
    Trace1->setChecked(true);
    // Said once, without a message box: a flash or a transfer may be under
    // way and must not wait for a click.
    program_.trace.onWriteError = [this, path](int err) {
        // err is an errno value; EInOutError turns it into text.
        const QString text =
            QStringLiteral("Cannot write the trace to %1: %2; the trace stopped")
                .arg(path, QString::fromLocal8Bit(EInOutError::fromErrno(err).what()));
        std::fprintf(stderr, "corbel: %s\n", qPrintable(text));
        PortStatus->setText(text);
        // Stopping is queued, so the trace is not stopped from inside its own write-error
        // callback.
        QTimer::singleShot(0, this, [this] { stopTrace(); });
    };
    return true;
}

void TForm1::stopTrace() {
    // The link loses the pointer before the trace stops.
    program_.link.trace = nullptr;
    program_.trace.Stop();
    Trace1->setChecked(false);
}

// The frequency list commands refuse to start inside a running transfer
// themselves.

void TForm1::Edit1Click() {
    // windows_ must be set by setWindows before any of these forwarding commands run.
    windows_->freqCommands().Edit1Click();
}
void TForm1::New1Click() {
    windows_->freqCommands().New1Click();
}
void TForm1::Open1Click() {
    windows_->freqCommands().Open1Click();
}
void TForm1::Save1Click() {
    windows_->freqCommands().Save1Click();
}
void TForm1::Saveas1Click() {
    windows_->freqCommands().Saveas1Click();
}
void TForm1::ImportCSV1Click() {
    windows_->freqCommands().ImportCSV1Click();
}
void TForm1::ExportCSV1Click() {
    windows_->freqCommands().ExportCSV1Click();
}
void TForm1::Restorefrombackup1Click() {
    windows_->freqCommands().Restorefrombackup1Click();
}
void TForm1::OpenFileFromCommandLine(const QString& path) {
    windows_->freqCommands().OpenFile(path);
}
void TForm1::Uploadtodevice1Click() {
    windows_->freqCommands().Uploadtodevice1Click();
}
void TForm1::Downloadfromdevice1Click() {
    windows_->freqCommands().Downloadfromdevice1Click();
}

void TForm1::Undo1Click() {
    windows_->freqCommands().Undo1Click();
}
void TForm1::Redo1Click() {
    windows_->freqCommands().Redo1Click();
}

void TForm1::updateUndoItems() {
    // Without windows, both names are empty, giving a plain, disabled "Undo" and "Redo".
    const TableHistory* history = windows_ ? &windows_->freqCommands().history() : nullptr;
    const QString undo = history ? history->undoName() : QString();
    const QString redo = history ? history->redoName() : QString();
    // An undo name of "Delete", for example, gives "&Undo Delete".
    Undo1->setText(undo.isEmpty() ? QStringLiteral("&Undo") : QStringLiteral("&Undo %1").arg(undo));
    Redo1->setText(redo.isEmpty() ? QStringLiteral("&Redo") : QStringLiteral("&Redo %1").arg(redo));
    Undo1->setEnabled(!undo.isEmpty());
    Redo1->setEnabled(!redo.isEmpty());
}

void TForm1::ViewADCvalues1Click() {
    // Each dialog runs modally through exec, and only when no transfer runs; otherwise the click
    // does nothing.
    if (idle()) windows_->adcValues().exec();
}
void TForm1::TXpowervsfrequency1Click() {
    if (idle()) windows_->txTest().exec();
}
void TForm1::RXlevelscan1Click() {
    if (idle()) windows_->rxLevelScan().exec();
}
void TForm1::CPUfrequencyvsRXfrequencyshift1Click() {
    if (idle()) windows_->cpuShift().exec();
}
void TForm1::Setvoltagemeasurementcalibration1Click() {
    if (idle()) windows_->voltageCalibration().exec();
}
void TForm1::Setfrequencycalibration1Click() {
    if (idle()) windows_->frequencyCalibration().exec();
}
void TForm1::COMMTests1Click() {
    if (idle()) windows_->commTests().exec();
}
void TForm1::Screencapture1Click() {
    if (idle()) windows_->screenCapture().exec();
}

void TForm1::showFirmwareUpdate() {
    if (!idle()) return;
    TForm11& form = windows_->firmwareUpdate();
    // The scope lives exactly as long as form.exec(), ending when the update window closes.
    BootloaderModeScope scope(program_.link);
    form.exec();
}
void TForm1::Updatedevicefirmware1Click() {
    showFirmwareUpdate();
}
void TForm1::Updatesoftware1Click() {
    showFirmwareUpdate();
}

void TForm1::Exit1Click() {
    // close() goes through closeEvent and FormCloseQuery, so Exit can be refused just like the
    // window's close button.
    close();
}

} // namespace corbel
