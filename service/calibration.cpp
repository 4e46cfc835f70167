/*
 * Holds two calibration dialogs whose buttons send fixed step codes or a security code to the
 * radio. Every click becomes an action number handed to a OneCommandAtATime gate, which calls back
 * run() with it. The voltage window also polls the supply voltage every 100 ms while shown; its
 * poll shares that gate, so a button command and a voltage step never overlap. Actions 0..2 are
 * step codes and 3 sends the security code; the frequency window sends each step code as two equal
 * bytes.
 */
#include "service/calibration.h"

#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "core/errorreport.h"
#include "core/program.h"
#include "service/dialogkeys.h"
#include "service/statusreply.h"

namespace corbel {

namespace {
// Sets the caption, the object name and a fixed geometry, with parent taking ownership of the
// button.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, QRect geometry) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}
} // namespace

// ---- TForm7 ---------------------------------------------------------------------------

TForm7::TForm7(Program& program, QWidget* parent)
    : QDialog(parent), program_(program), gate_([this](int action) { run(action); }) {
    // gate_ holds a lambda that calls run(); program_ is declared before gate_, so it is already
    // bound when any action runs.
    setObjectName("TForm7");
    setWindowTitle("Voltage measurement calibration");
    setFixedSize(297, 185);

    Button1 = makeButton(this, "Button1", "Increase reading", QRect(16, 16, 121, 25));
    Button2 = makeButton(this, "Button2", "Decrease reading", QRect(16, 48, 121, 25));
    Button3 = makeButton(this, "Button3", "Set to 12.00V", QRect(16, 112, 121, 25));
    Label1 = new QLabel(QStringLiteral("Voltage"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(160, 16, 121, 16);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(160, 34, 121, 24);
    Button4 = makeButton(this, "Button4", "Send security", QRect(160, 144, 121, 25));

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);

    // Each slot goes through Guarded with the program, as the show and hide handlers do.
    connect(Timer1, &QTimer::timeout, this, Guarded(program_, [this] { Timer1Timer(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded(program_, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded(program_, [this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, Guarded(program_, [this] { Button3Click(); }));
    connect(Button4, &QPushButton::clicked, this, Guarded(program_, [this] { Button4Click(); }));
    NoDefaultButton(*this);
}

void TForm7::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only show() and hide() from the application start and stop the timer; window-system events
    // do not.
    if (!event->spontaneous()) Guarded(program_, [this] { FormShow(); })();
}

void TForm7::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) Guarded(program_, [this] { FormHide(); })();
}

void TForm7::FormShow() {
    Timer1->start();
}

void TForm7::FormHide() {
    Timer1->stop();
}

void TForm7::Timer1Timer() {
    gate_.poll([this] { voltageStep(); });
}

void TForm7::voltageStep() {
    // The request comes first so the buffer read next holds the newest reply the link has.
    program_.link.RequestStatus();
    // Unanswered, the buffer's previous contents are shown.
    const QString text = VoltageText(SupplyVoltageWord(program_.link.statusReplyBuffer()));
    if (Edit1->text() != text) Edit1->setText(text); // the same text needs no repaint
}

void TForm7::Button1Click() {
    // The action numbers here are the step codes themselves; run() sends them as one byte.
    gate_.request(0); // increase reading
}
void TForm7::Button2Click() {
    gate_.request(1); // decrease reading
}
void TForm7::Button3Click() {
    gate_.request(2); // set to 12.00V
}
void TForm7::Button4Click() {
    // Security is 3, just past the step codes 0..2, so run() can tell it apart.
    gate_.request(Security);
}

void TForm7::run(int action) {
    // The security code 0x6C39 is the same constant the frequency window sends.
    if (action == Security)
        program_.link.SendSecurity(CalibrationSecurityCode);
    else
        program_.link.AdjustVoltageCalibration(static_cast<std::uint8_t>(action));
}

// ---- TForm12 --------------------------------------------------------------------------

TForm12::TForm12(Program& program, QWidget* parent)
    : QDialog(parent), program_(program), gate_([this](int action) { run(action); }) {
    setObjectName("TForm12");
    setWindowTitle("Frequency calibration");
    setFixedSize(228, 219);

    // Button2, at the top, is "up" with code 1, and Button1 below it is "down" with code 0, so the
    // code order runs opposite to screen order.
    Button2 = makeButton(this, "Button2", "Calibration up", QRect(40, 16, 148, 25));
    Button1 = makeButton(this, "Button1", "Calibration down", QRect(40, 48, 148, 25));
    Button3 = makeButton(this, "Button3", "Center (default)", QRect(40, 104, 148, 25));
    Button4 = makeButton(this, "Button4", "Send security", QRect(64, 168, 100, 22));

    connect(Button1, &QPushButton::clicked, this, Guarded(program_, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded(program_, [this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, Guarded(program_, [this] { Button3Click(); }));
    connect(Button4, &QPushButton::clicked, this, Guarded(program_, [this] { Button4Click(); }));
    NoDefaultButton(*this);
}

void TForm12::Button1Click() {
    gate_.request(0); // calibration down
}
void TForm12::Button2Click() {
    gate_.request(1); // calibration up
}
void TForm12::Button3Click() {
    gate_.request(2); // center
}
void TForm12::Button4Click() {
    gate_.request(Security);
}

// Same split as TForm7::run, but the step code becomes two equal bytes: step 2 is sent as 0x0202.
void TForm12::run(int action) {
    if (action == Security)
        program_.link.SendSecurity(CalibrationSecurityCode);
    else
        program_.link.AdjustFrequencyCalibration(
            FrequencyCalibrationValue(static_cast<std::uint8_t>(action)));
}

} // namespace corbel
