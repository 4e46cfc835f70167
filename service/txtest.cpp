#include "service/txtest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/errorreport.h"
#include "core/program.h"
#include "link/protocol.h"
#include "service/dialogkeys.h"

namespace corbel {

void HoldToTransmit::press(std::int32_t khz) {
    const std::uint32_t mine = ++generation_;
    waiting_ = true;
    link_.SetActiveFrequency(khz);
    // The wait pumped the event loop: the release (or another press) may
    // already have been handled.
    if (mine != generation_) return;
    waiting_ = false;
    link_.SetTransmit(Transmit);
    held_ = true;
}

void HoldToTransmit::letGo() {
    if (!held_ && !waiting_) return;
    ++generation_;
    waiting_ = false;
    held_ = false;
    link_.SetTransmit(Stop);
}

void HoldToTransmit::tick() {
    if (held_) link_.SetTransmit(Transmit);
}

TForm8::TForm8(Program& program, QWidget* parent)
    : QDialog(parent), hold(program.link), program_(program) {
    setObjectName("TForm8");
    setWindowTitle("TX vs Frequency test");
    setFixedSize(181, 221);

    auto* layout = new QVBoxLayout(this);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = new QPushButton(QString::fromLatin1(TxTestFrequencies[i].caption), this);
        button->setObjectName(QStringLiteral("Button%1").arg(i + 1));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Only the mouse keys the transmitter; the filter takes every mouse
        // button before the push button sees it, so no click ever happens.
        button->setAutoDefault(false);
        button->installEventFilter(this);
        layout->addWidget(button);
        buttons_[i] = button;
    }
    Button1 = buttons_[0];
    Button2 = buttons_[1];
    Button3 = buttons_[2];
    Button4 = buttons_[3];
    Button5 = buttons_[4];

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(Timer1Interval);
    connect(Timer1, &QTimer::timeout, this, Guarded(program_, [this] { Timer1Timer(); }));

    // A quit while the window is up must not leave the transmitter keyed;
    // the port is still open when the application's loop has ended.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, Guarded(program_, [this] { letGo(); }));
    NoDefaultButton(*this);
}

TForm8::~TForm8() {
    for (QPushButton* button : buttons_) button->removeEventFilter(this);
    Guarded(program_, [this] { hold.letGo(); })();
}

void TForm8::Button1MouseDown() {
    hold.press(TxTestFrequencies[0].khz);
}
void TForm8::Button2MouseDown() {
    hold.press(TxTestFrequencies[1].khz);
}
void TForm8::Button3MouseDown() {
    hold.press(TxTestFrequencies[2].khz);
}
void TForm8::Button4MouseDown() {
    hold.press(TxTestFrequencies[3].khz);
}
void TForm8::Button5MouseDown() {
    hold.press(TxTestFrequencies[4].khz);
}

void TForm8::Button1MouseUp() {
    letGo();
}

void TForm8::Timer1Timer() {
    hold.tick();
}

void TForm8::FormShow() {
    Timer1->start();
}

void TForm8::FormHide() {
    Timer1->stop();
    letGo();
}

void TForm8::letGo() {
    for (QPushButton* button : buttons_) button->setDown(false);
    hold.letGo();
}

void TForm8::mouseDown(int button) {
    QPushButton* pressed = buttons_[static_cast<std::size_t>(button)];
    // Takes the focus as a click would, so a popup or another window
    // taking it away is seen as a focus loss below.
    pressed->setFocus(Qt::MouseFocusReason);
    pressed->setDown(true);
    switch (button) {
    case 0:
        Button1MouseDown();
        break;
    case 1:
        Button2MouseDown();
        break;
    case 2:
        Button3MouseDown();
        break;
    case 3:
        Button4MouseDown();
        break;
    default:
        Button5MouseDown();
        break;
    }
    // Released during the frequency wait: nothing is held any more.
    if (!hold.transmitHeld()) pressed->setDown(false);
}

bool TForm8::eventFilter(QObject* watched, QEvent* event) {
    int index = -1;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (watched == buttons_[i]) index = static_cast<int>(i);
    if (index < 0) return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Any mouse button, without looking at which.
        Guarded(program_, [this, index] { mouseDown(index); })();
        return true;
    case QEvent::MouseButtonRelease:
        Guarded(program_, [this] { Button1MouseUp(); })();
        return true;
    case QEvent::FocusOut:
    case QEvent::UngrabMouse:
        // A popup, another window or a lost grab: the release may never
        // come here.
        Guarded(program_, [this] { letGo(); })();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool TForm8::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) Guarded(program_, [this] { letGo(); })();
    return QDialog::event(event);
}

void TForm8::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) Guarded(program_, [this] { FormShow(); })();
}

void TForm8::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (event->spontaneous())
        Guarded(program_, [this] { letGo(); })(); // minimised
    else
        Guarded(program_, [this] { FormHide(); })();
}

} // namespace corbel
