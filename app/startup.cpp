#include "app/startup.h"

#include <QApplication>
#include <QGuiApplication>

#include "app/mainwindow.h"
#include "app/portsetup.h"
#include "core/errorreport.h"
#include "core/program.h"
#include "firmware/tform11.h"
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

Windows::~Windows() {
    freqCommands_.reset();
    fileDialogs_.reset();
    delete form1; // the other windows are its children
}

template <typename Form> Form& Windows::built(Form*& form) {
    if (!form) form = new Form(program_, form1);
    return *form;
}

TForm15& Windows::form15() {
    return built(form15_);
}
TFreqEdit& Windows::freqEdit() {
    return built(freqEdit_);
}
TForm5& Windows::form5() {
    return built(form5_);
}
TForm6& Windows::form6() {
    return built(form6_);
}
TForm7& Windows::form7() {
    return built(form7_);
}
TForm8& Windows::form8() {
    return built(form8_);
}
TForm9& Windows::form9() {
    return built(form9_);
}
TForm10& Windows::form10() {
    return built(form10_);
}
TForm11& Windows::form11() {
    return built(form11_);
}
TForm12& Windows::form12() {
    return built(form12_);
}
TForm13& Windows::form13() {
    return built(form13_);
}
TForm2& Windows::form2() {
    return built(form2_);
}

std::unique_ptr<Windows> CreateWindows(Program& program) {
    auto w = std::make_unique<Windows>(program);
    w->form1 = new TForm1(program);
    Windows* windows = w.get();
    w->fileDialogs_ = std::make_unique<FileDialogs>(w->form1);
    w->freqCommands_ = std::make_unique<FreqListCommands>(
        program, [windows]() -> TFreqEdit& { return windows->freqEdit(); },
        [windows]() -> TForm9& { return windows->form9(); }, *w->fileDialogs_);
    TForm1* form1 = w->form1;
    w->freqCommands_->onTransferRunning = [form1](bool running) {
        form1->transferRunningChanged(running);
    };
    w->form1->setWindows(windows);
    return w;
}

void SetApplicationNames() {
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryName));
}

} // namespace corbel
