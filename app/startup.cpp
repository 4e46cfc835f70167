/*
 * Holds the program's windows. CreateWindows builds the main window, the file dialogs and the
 * frequency-list commands, then hands the main window this Windows object. Every other form is
 * made on its first request by built(), parented to the main window. The commands get callbacks
 * into Windows, so the editor and transfer status forms are also made only when first needed.
 */
#include "app/startup.h"

#include <QApplication>
#include <QGuiApplication>

#include "app/mainwindow.h"
#include "app/portsetup.h"
#include "core/errorreport.h"
#include "core/program.h"
#include "firmware/updatedialog.h"
#include "freqlist/commands.h"
#include "freqlist/filedialogs.h"
#include "freqlist/freqedit.h"
#include "freqlist/status.h"
#include "service/adcvalueswindow.h"
#include "service/calibration.h"
#include "service/commtestswindow.h"
#include "service/cpushiftwindow.h"
#include "service/rxscanwindow.h"
#include "service/screencapture.h"
#include "service/txtest.h"

namespace corbel {

Windows::Windows(Program& program) : program_(program) {}

// The commands were given *fileDialogs_, so they go first, then the dialogs. The main window goes
// last, and its child forms go with it.
Windows::~Windows() {
    freqCommands_.reset();
    fileDialogs_.reset();
    delete mainWindow; // the other windows are its children
}

// The member is passed by reference, so the new form is stored and later calls return it.
// mainWindow must already be set, or the form has no parent.
template <typename Form> Form& Windows::built(Form*& form) {
    if (!form) form = new Form(program_, mainWindow);
    return *form;
}

TForm15& Windows::portSetup() {
    return built(portSetup_);
}
TFreqEdit& Windows::freqEdit() {
    return built(freqEdit_);
}
TForm5& Windows::rxLevelScan() {
    return built(rxLevelScan_);
}
TForm6& Windows::cpuShift() {
    return built(cpuShift_);
}
TForm7& Windows::voltageCalibration() {
    return built(voltageCalibration_);
}
TForm8& Windows::txTest() {
    return built(txTest_);
}
TForm9& Windows::transferStatus() {
    return built(transferStatus_);
}
TForm10& Windows::commTests() {
    return built(commTests_);
}
TForm11& Windows::firmwareUpdate() {
    return built(firmwareUpdate_);
}
TForm12& Windows::frequencyCalibration() {
    return built(frequencyCalibration_);
}
TForm13& Windows::adcValues() {
    return built(adcValues_);
}
TForm2& Windows::screenCapture() {
    return built(screenCapture_);
}

std::unique_ptr<Windows> CreateWindows(Program& program) {
    auto w = std::make_unique<Windows>(program);
    w->mainWindow = new TForm1(program);
    // The raw pointer stays valid for the callbacks: freqCommands_ is a member of this same
    // object, and moving the unique_ptr does not move the object.
    Windows* windows = w.get();
    w->fileDialogs_ = std::make_unique<FileDialogs>(w->mainWindow);
    w->freqCommands_ = std::make_unique<FreqListCommands>(
        program, [windows]() -> TFreqEdit& { return windows->freqEdit(); },
        [windows]() -> TForm9& { return windows->transferStatus(); }, *w->fileDialogs_);
    // The transfer callback captures the main window itself rather than the Windows object.
    TForm1* mainWindow = w->mainWindow;
    w->freqCommands_->onTransferRunning = [mainWindow](bool running) {
        mainWindow->transferRunningChanged(running);
    };
    w->mainWindow->setWindows(windows);
    return w;
}

void SetApplicationNames() {
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryName));
}

} // namespace corbel
