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

Windows::Windows() = default;

Windows::~Windows() {
    freqCommands.reset();
    fileDialogs.reset();
    delete form1; // the other windows are its children
}

std::unique_ptr<Windows> CreateWindows(Program& program) {
    auto w = std::make_unique<Windows>();
    w->form1 = new TForm1(program);
    QWidget* owner = w->form1;
    w->form15 = new TForm15(program, owner);
    w->freqEdit = new TFreqEdit(program, owner);
    w->form5 = new TForm5(program, owner);
    w->form6 = new TForm6(program, owner);
    w->form7 = new TForm7(program, owner);
    w->form8 = new TForm8(program, owner);
    w->form9 = new TForm9(program, owner);
    w->form10 = new TForm10(program, owner);
    w->form11 = new TForm11(program, owner);
    w->form12 = new TForm12(program, owner);
    w->form13 = new TForm13(program, owner);
    w->form2 = new TForm2(program, owner);
    w->fileDialogs = std::make_unique<FileDialogs>(owner);
    w->freqCommands =
        std::make_unique<FreqListCommands>(program, *w->freqEdit, *w->form9, *w->fileDialogs);
    TForm1* form1 = w->form1;
    w->freqCommands->onTransferRunning = [form1](bool running) {
        form1->transferRunningChanged(running);
    };
    w->form1->setWindows(w.get());
    return w;
}

void SetApplicationNames() {
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryName));
}

} // namespace corbel
