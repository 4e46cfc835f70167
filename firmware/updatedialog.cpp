/*
 * Builds the firmware update dialog as a shell around a FirmwareUpdater. The constructor wires the
 * updater's callbacks (text lines, labels, gauge, verify progress, stop warning and questions) to
 * the widgets and routes received bootloader bytes into the updater's session. Timer ticks,
 * reading the unit and the update itself go to the updater; the dialog keeps only widget state. It
 * enables "Update now" when both ready_ (a unit was read) and hasImage_ (an image is loaded) hold.
 * The image comes from the running executable or from a file picked with Button2, and a file that
 * fails to load leaves the earlier image in place.
 */
#include "firmware/updatedialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/errorreport.h"
#include "core/ioerror.h"
#include "core/program.h"
#include "core/signals.h"
#include "link/protocol.h"

namespace corbel {

// Stays in PM until clearLines is called.
const char* const TForm11::Instructions = "How to update your Corbel transceiver:\n"
                                          "\n"
                                          "a) Connect your Corbel to your PC using a \n"
                                          "PC RS232 cable. Your Corbel must be \n"
                                          "switched off. Ensure that you have \n"
                                          "selected the correct COM port in\n"
                                          "\"setup\".\n"
                                          "Note: On the Corbel use RS232 port 1\n"
                                          "\n"
                                          "b) Switch on your Corbel. If your \n"
                                          "connection is correct, this text will\n"
                                          "dissappear and the \"Update now\"\n"
                                          "button will be enabled.\n"
                                          "\n"
                                          "c) Click the \"Update now\" button and\n"
                                          "wait for the update to finish.";

namespace {

// Sets the object name and returns the widget, so creating, naming and storing fit in one
// expression.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

TForm11::TForm11(Program& program, QWidget* parent)
    : QDialog(parent), updater(program.link), session(updater.session), firmware(updater.firmware),
      program_(program) {
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Corbel Firmware update"));

    PM = named(new QPlainTextEdit(this), "PM");
    PM->setReadOnly(true);
    PM->setLineWrapMode(QPlainTextEdit::NoWrap);
    PM->setPlainText(QString::fromLatin1(Instructions));
    PM->setMinimumSize(320, 280);
    Label1 = named(new QLabel(this), "Label1");
    Label2 = named(new QLabel(this), "Label2");
    Label3 = named(new QLabel(QStringLiteral("This program contains software version: "), this),
                   "Label3");
    Label4 = named(new QLabel(this), "Label4");
    Gauge1 = named(new QProgressBar(this), "Gauge1");
    Gauge1->setRange(0, 0x1FFFF);
    Gauge1->setValue(0);
    Button1 = named(new QPushButton(QStringLiteral("Update now"), this), "Button1");
    Button1->setEnabled(false);
    Button2 = named(new QPushButton(QStringLiteral("Load image file..."), this), "Button2");
    CheckBox1 = named(new QCheckBox(QStringLiteral("Verify after writing"), this), "CheckBox1");
    // Both timers belong to clocks_, which starts and stops them together in FormShow, hideEvent
    // and endAttempt.
    Timer1 = clocks_.timer1;
    Timer2 = clocks_.timer2;

    auto* version = new QHBoxLayout;
    version->addWidget(Label3);
    version->addWidget(Label4, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(version);
    layout->addWidget(PM, 1);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(Gauge1);
    layout->addWidget(CheckBox1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(Timer1, &QTimer::timeout, this, Guarded(program_, [this] { Timer1Timer(); }));
    connect(Timer2, &QTimer::timeout, this, Guarded(program_, [this] { Timer2Timer(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded(program_, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded(program_, [this] { Button2Click(); }));
    // Taken when the last page is written: ticked during the write, it
    // still counts for this attempt.
    connect(CheckBox1, &QCheckBox::toggled, this, Guarded(program_, [this](bool on) {
                program_.verifyAfterWriting = on;
                updater.verifyAfterWriting = on;
            }));

    pumpNoWait = [] { QCoreApplication::processEvents(); };
    confirmAbort = [this] {
        return QMessageBox::question(
                   this, windowTitle(),
                   QStringLiteral("The update is still running. Stopping it now leaves the "
                                  "transceiver's flash partly written, and the programming "
                                  "must be repeated.\n\nStop the update?")) == QMessageBox::Yes;
    };
    chooseImageFile = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(
            this, QStringLiteral("Load image file"), folder,
            QStringLiteral("Firmware images (*.bin);;All files (*)"));
    };
    confirmOtherApplication = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };

    // The updater reports through these callbacks; each one only updates a widget.
    updater.addLine = [this](const QString& text) { PM->appendPlainText(text); };
    updater.clearLines = [this] { PM->clear(); };
    updater.onApplication = [this](const QString& text) { Label1->setText(text); };
    updater.onVersion = [this](const QString& text) { Label2->setText(text); };
    // The range is set again with every value, so the gauge runs on the updater's scale rather
    // than the 0x1FFFF set above.
    updater.onGauge = [this](int value) {
        Gauge1->setMaximum(FirmwareUpdater::GaugeMaximum);
        Gauge1->setValue(value);
    };
    updater.onStopWarning = [this] {
        PM->appendPlainText(QStringLiteral("Stopping now leaves the flash partly written, and the "
                                           "programming must be repeated. A second signal "
                                           "stops it."));
    };
    // These look up the dialog's seams at each call, so replacing pumpNoWait or
    // confirmOtherApplication after construction still takes effect. With no seam set, the
    // question counts as No.
    updater.pumpNoWait = [this] {
        if (pumpNoWait) pumpNoWait();
    };
    updater.confirmOtherApplication = [this](const QString& question) {
        return confirmOtherApplication && confirmOtherApplication(question);
    };
    // Reading back, the gauge runs a second time and says so.
    updater.onVerifyStart = [this](int pages) {
        verifyPages_ = pages;
        Gauge1->setFormat(QStringLiteral("verify page 1 of %1").arg(pages));
    };
    // done counts pages already read back, and the page shown is the next one, capped so that 40
    // done of 40 still reads "verify page 40 of 40".
    updater.onVerifyPage = [this](int done) {
        Gauge1->setFormat(QStringLiteral("verify page %1 of %2")
                              .arg(std::min(done + 1, verifyPages_))
                              .arg(verifyPages_));
    };

    // Received bootloader bytes go to the updater's session; the destructor clears the receiver
    // again.
    program_.link.bootloaderReceiver = [this](std::uint8_t b) { session.receive(b); };

    // Created at start-up: an unreadable executable shows "None" here and
    // is reported when "Update now" loads the image again.
    bool found = false;
    try {
        updater.imagePath = program_.executablePath;
        found = updater.LoadImage();
    } catch (const std::exception&) {
        found = false;
    }
    // hasImage_ together with ready_ decides whether Button1 is enabled. With no image found, the
    // tooltip gives no time estimate.
    hasImage_ = found;
    Label4->setText(found ? firmware.VersionText() : QStringLiteral("None"));
    CheckBox1->setChecked(program_.verifyAfterWriting);
    CheckBox1->setToolTip(VerifyToolTip(found ? updater.writtenPages() : 0));
}

// Adds an estimate of pages × VerifySecondsPerPage, rounded to whole seconds by qRound; zero pages
// gives the plain description alone.
QString TForm11::VerifyToolTip(int pages) {
    QString what = QStringLiteral(
        "Reads every written page back after the last one and compares it with the image; a "
        "sector that differs is erased and written again.");
    if (pages == 0) return what;
    return what + QStringLiteral(" Adds about %1 s for the %2 pages of the image this program "
                                 "carries (9600 baud).")
                      .arg(qRound(pages * FirmwareUpdater::VerifySecondsPerPage))
                      .arg(pages);
}

TForm11::~TForm11() {
    program_.link.bootloaderReceiver = {};
}

void TForm11::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

// Only a hide made by the program stops the clocks.
void TForm11::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (event->spontaneous()) return;
    // Nothing ticks while the dialog is closed.
    clocks_.stop();
}

// The verify setting is read again on every showing, and the gauge drops any verify text left from
// an earlier attempt before detection restarts.
void TForm11::FormShow() {
    CheckBox1->setChecked(program_.verifyAfterWriting);
    updater.verifyAfterWriting = program_.verifyAfterWriting;
    Gauge1->resetFormat();
    clocks_.start();
    updater.Start();
}

// A running attempt is stopped only after confirmation, while a unit read is stopped at once. In
// both cases the stop is requested from the updater before the dialog closes.
void TForm11::reject() {
    if (updater.attemptRunning()) {
        // Stopping leaves the flash partly written: ask first.
        if (!confirmAbort || !confirmAbort()) return;
        updater.requestStop();
    } else if (updater.reading()) {
        updater.requestStop();
    }
    QDialog::reject();
}

void TForm11::Timer1Timer() {
    updater.Timer1Timer();
}

void TForm11::Timer2Timer() {
    // A unit that could not be read keeps its message and the disabled
    // button until it is switched on again.
    if (updater.Timer2Timer()) {
        ready_ = true;
        enableButton1();
    }
}

// Needs both a read unit and a loaded image; each of the two paths that sets one calls this.
void TForm11::enableButton1() {
    Button1->setEnabled(ready_ && hasImage_);
}

// The folder of the chosen file is remembered before loading, so a failed load still opens there
// next time. A cancelled dialog or an unset seam gives an empty path and does nothing.
void TForm11::Button2Click() {
    const QString folder =
        program_.imageFolder.isEmpty() ? program_.dataDirectory() : program_.imageFolder;
    const QString path = chooseImageFile ? chooseImageFile(folder) : QString();
    if (path.isEmpty()) return;
    program_.imageFolder = QFileInfo(path).absolutePath();
    LoadImageFile(path);
}

// On failure, the earlier image path and raw flag are restored and that image is loaded again, so
// Label4 and the update keep using it. Errors from that reload are ignored, and only the first
// problem is shown.
bool TForm11::LoadImageFile(const QString& path) {
    const QString earlierPath = updater.imagePath;
    const bool earlierRaw = updater.rawImage;
    QString problem;
    try {
        if (!updater.LoadImageFile(path)) problem = updater.imageProblem();
    } catch (const EInOutError& e) {
        const QString what = QString::fromLocal8Bit(e.what());
        // An I/O error message gets "path: " in front unless it already names the path.
        problem = what.contains(path) ? what : QStringLiteral("%1: %2").arg(path, what);
    }
    if (!problem.isEmpty()) {
        // The image shown stays the one to write.
        updater.imagePath = earlierPath;
        updater.rawImage = earlierRaw;
        try {
            updater.LoadImage();
        } catch (const std::exception&) {
        }
        if (program_.showMessage) program_.showMessage(problem);
        return false;
    }
    imageFile_ = path;
    hasImage_ = true;
    Label3->setText(QStringLiteral("Software version in %1: ").arg(QFileInfo(path).fileName()));
    Label4->setText(firmware.VersionText());
    CheckBox1->setToolTip(VerifyToolTip(updater.writtenPages()));
    enableButton1();
    return true;
}

bool TForm11::ReadUnitInfo() {
    return updater.ReadUnitInfo();
}

// ready_ is cleared, so the button stays off until the unit is detected again. Without a picked
// file, the executable's own container is used.
void TForm11::Button1Click() {
    Button1->setEnabled(false);
    ready_ = false;
    // The image file is read again for every attempt.
    if (imageFile_.isEmpty()) {
        updater.imagePath = program_.executablePath;
        updater.rawImage = false;
    }
    Gauge1->resetFormat();
    FirmwareUpdater::Outcome outcome;
    try {
        outcome = updater.Update();
    } catch (...) {
        endAttempt();
        throw; // the standard error report shows it
    }
    // Only the Ended outcome stops the clocks here; other outcomes leave them running.
    if (outcome == FirmwareUpdater::Outcome::Ended) endAttempt();
    // A signal held while the pages went out ends the program now.
    if (updater.heldSignal() != 0) DeliverSignal(updater.heldSignal());
}

// The timers stay stopped until FormShow calls clocks_.start again.
void TForm11::endAttempt() {
    Button1->setEnabled(false);
    clocks_.stop();
}

} // namespace corbel
