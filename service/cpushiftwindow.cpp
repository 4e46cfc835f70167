/*
 * Builds the fixed-size "CPU Frequency shift" dialog over a CpuShiftRun. The run's callbacks clear
 * ListBox1 at the start, add one line per row and show the frequency being measured in Edit1.
 * Start and Cancel reach the run through Guarded handlers. While a run goes on, Escape or the
 * close button asks first; the resulting non-spontaneous hide then cancels the run. After a run
 * stopped by a silent radio, Button1Click reports where it stopped.
 */
#include "service/cpushiftwindow.h"

#include "core/atomicfile.h"
#include "core/errorreport.h"
#include "core/program.h"
#include "service/dialogkeys.h"
#include "service/rxscan.h"
#include <QHideEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <span>

namespace corbel {

// --- window -------------------------------------------------------------------

TForm6::TForm6(Program& program, QWidget* parent)
    : QDialog(parent), program_(program), run_(program) {
    setObjectName("TForm6");
    setWindowTitle("CPU Frequency shift");
    setFixedSize(368, 543);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(8, 8, 352, 440);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(8, 458, 352, 24);
    Button1 = new QPushButton("Start", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(8, 496, 75, 28);
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(92, 496, 75, 28);

    // The run only calls these hooks; all widget changes for a run happen here.
    run_.onStart = [this] { ListBox1->clear(); };
    run_.onMeasuring = [this](const QString& text) { Edit1->setText(text); };
    run_.onLine = [this](const QString& line) { ListBox1->addItem(line); };

    connect(Button1, &QPushButton::clicked, this,
            Guarded(program_, [this](bool) { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this,
            Guarded(program_, [this](bool) { Button2Click(); }));
    // Called after both buttons exist, since it only reaches the buttons already created.
    NoDefaultButton(*this);
}

void TForm6::Button1Click() {
    // Nothing to report when the run was refused, as for a click arriving during a running run's
    // event pumping, or when every measurement got its reply.
    if (!run_.run() || !run_.silentAt()) return;
    const QString text = StoppedAnsweringText(run_.silentAt());
    // The program's showMessage hook takes the message when set; otherwise a plain message box
    // over this window shows it.
    if (program_.showMessage)
        program_.showMessage(text);
    else
        PlainMessage(text, this);
}

void TForm6::Button2Click() {
    run_.cancel();
}

void TForm6::FormHide() {
    // The run lies further down the call stack, inside its event pumping; cancel only sets its
    // flag, and the loop ends after listing the current row.
    if (run_.running()) run_.cancel();
}

void TForm6::reject() {
    Guarded(program_, [this] {
        // Answering No leaves the window open and the run going.
        if (run_.running() && !MayStopMeasurement(program_, this)) return;
        QDialog::reject(); // hidden: FormHide cancels the run
    })();
}

void TForm6::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A minimised main window hides the dialog too; only a close ends the run.
    if (!event->spontaneous()) Guarded(program_, [this] { FormHide(); })();
}

} // namespace corbel
