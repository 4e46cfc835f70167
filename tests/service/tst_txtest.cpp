// TX test window against the simulator core: every pump is one 20 ms tick,
// and Timer1 is ticked by hand (every 15 pumps while a command waits).

#include <memory>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "core/program.h"
#include "service/txtest.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// Built as frame() in simbytes.h builds frames: code 0b with one payload byte and a check byte of
// 0x55 XOR code XOR payload. That gives 0x55^0x0b^0x03 = 0x5d here, and 0x55^0x0b^0x00 = 0x5e for
// Stop.
const QByteArray Transmit = "02 05 0b 03 5d";
const QByteArray Stop = "02 05 0b 00 5e";

// Form and simulated radio share one link. Error reports are collected so each test can check
// there were none.
struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    // Held through a pointer so the Destroy case can delete the form mid-test, and the pump hook
    // can see that it is gone.
    std::unique_ptr<TForm8> form = std::make_unique<TForm8>(program);
    QStringList errors;

    Rig() {
        program.showErrorReport = [this](const QString& t) { errors << t; };
        loop.onPump = [this] {
            // Pumps 14, 29, 44 and so on tick Timer1, once in every 15, and only while the form
            // exists.
            if (form && loop.pumps % 15 == 14) form->Timer1Timer();
        };
    }
    // The frames sent from byte `from` on, each as hex.
    QList<QByteArray> frames(std::size_t from = 0) const {
        // Splits the written bytes from `from` onward into frames, each as a hex string with
        // spaced bytes, for direct comparison with the constants above.
        QList<QByteArray> out;
        const auto& w = loop.written;
        std::size_t i = from;
        while (i < w.size()) {
            // A byte run that does not start with 02 05 and a code byte ends the split with a
            // single "unframed" entry, so a stray byte makes the comparison fail instead of being
            // skipped.
            if (i + 2 >= w.size() || w[i] != 0x02 || w[i + 1] != 0x05) {
                out << "unframed";
                break;
            }
            // Frame length follows the code. Code 00 is the set-frequency frame of 8 bytes
            // (header, four frequency bytes, check byte), and 0B is SetTransmit at 5. Every other
            // code is taken as a bare 4-byte frame. A cut-off last frame is kept short.
            const std::size_t size = w[i + 2] == 0x00 ? 8 : w[i + 2] == 0x0B ? 5 : 4;
            out << QByteArray(reinterpret_cast<const char*>(w.data() + i),
                              static_cast<qsizetype>(std::min(size, w.size() - i)))
                       .toHex(' ');
            i += size;
        }
        return out;
    }
};

} // namespace

class TestTxTest : public QObject {
    Q_OBJECT
  private slots:
    void window();
    void holdToTransmit_data();
    void holdToTransmit();
    void keyboardDoesNothing();
    void waysToLetGo_data();
    void waysToLetGo();
};

void TestTxTest::window() {
    Rig rig;
    TForm8& f = *rig.form;
    QCOMPARE(f.windowTitle(), QString("TX vs Frequency test"));
    QCOMPARE(f.size(), QSize(181, 221));
    const QStringList captions{"118.000MHZ", "122.75MHZ", "127.50MHZ", "132.25MHZ", "136.795MHZ"};
    const QList<QPushButton*> buttons{f.Button1, f.Button2, f.Button3, f.Button4, f.Button5};
    for (int i = 0; i < 5; ++i) QCOMPARE(buttons[i]->text(), captions[i]);

    // Timer1 runs only while the window is shown: off before show, on at 300 ms while visible, and
    // off again after hide.
    QVERIFY(!f.Timer1->isActive());
    f.show();
    // The five buttons are stacked top to bottom in caption order.
    for (int i = 1; i < 5; ++i) QVERIFY(buttons[i]->y() > buttons[i - 1]->y());
    QVERIFY(f.Timer1->isActive());
    QCOMPARE(f.Timer1->interval(), 300);
    f.hide();
    QVERIFY(!f.Timer1->isActive());
}

void TestTxTest::holdToTransmit_data() {
    // Any mouse button holds transmit. Each row gives the exact set-frequency frame its button
    // must send first.
    QTest::addColumn<int>("button");
    QTest::addColumn<Qt::MouseButton>("mouse");
    QTest::addColumn<QByteArray>("setFrequency");
    QTest::newRow("Button5 left: 136975 kHz")
        << 5 << Qt::LeftButton << QByteArray("02 05 00 0f 17 02 00 4f");
    QTest::newRow("Button5 right") << 5 << Qt::RightButton << QByteArray("02 05 00 0f 17 02 00 4f");
    QTest::newRow("Button5 middle")
        << 5 << Qt::MiddleButton << QByteArray("02 05 00 0f 17 02 00 4f");
    QTest::newRow("Button1 left: 118000 kHz")
        << 1 << Qt::LeftButton << QByteArray("02 05 00 f0 cc 01 00 68");
    QTest::newRow("Button2 right: 122750 kHz")
        << 2 << Qt::RightButton << QByteArray("02 05 00 7e df 01 00 f5");
    QTest::newRow("Button3 left: 127500 kHz")
        << 3 << Qt::LeftButton << QByteArray("02 05 00 0c f2 01 00 aa");
    QTest::newRow("Button4 middle: 132250 kHz")
        << 4 << Qt::MiddleButton << QByteArray("02 05 00 9a 04 02 00 c9");
}

void TestTxTest::holdToTransmit() {
    QFETCH(int, button);
    QFETCH(Qt::MouseButton, mouse);
    QFETCH(QByteArray, setFrequency);
    Rig rig;
    TForm8& f = *rig.form;
    QPushButton* target = f.findChild<QPushButton*>(QString("Button%1").arg(button));
    f.show();

    // Ticks before any press must send nothing.
    f.Timer1Timer(); // idle: the timer sends nothing
    f.Timer1Timer();
    QVERIFY(rig.loop.written.empty());

    // A press sends the button's frequency and then SetTransmit 3 at once, after which the
    // simulator reports transmit state 3.
    QTest::mousePress(target, mouse);
    QCOMPARE(rig.frames(), (QList<QByteArray>{setFrequency, Transmit}));
    QVERIFY(f.hold.transmitHeld());
    QCOMPARE(rig.loop.sim.transmit, 3);
    // Each tick while the button is held repeats SetTransmit 3, which gives the two extra Transmit
    // frames expected below.
    f.Timer1Timer();
    f.Timer1Timer();
    // After the release and one more tick, the record ends with a single Stop and the radio is
    // back at 0.
    QTest::mouseRelease(target, mouse);
    f.Timer1Timer();
    QCOMPARE(rig.frames(), (QList<QByteArray>{setFrequency, Transmit, Transmit, Transmit, Stop}));
    QCOMPARE(rig.loop.sim.transmit, 0);
    QVERIFY(rig.errors.isEmpty());
}

void TestTxTest::keyboardDoesNothing() {
    Rig rig;
    rig.form->show();
    rig.form->Button5->setFocus();
    // Neither Space nor Return on the focused button may start transmitting, and a tick afterwards
    // still finds nothing to send.
    QTest::keyClick(rig.form->Button5, Qt::Key_Space);
    QTest::keyClick(rig.form->Button5, Qt::Key_Return);
    rig.form->Timer1Timer();
    QVERIFY(rig.loop.written.empty());
}

// Every way the window can stop seeing the held mouse button. From the
// moment of letting go: one SetTransmit 0 and never a SetTransmit 3, also
// not from the press still waiting, later ticks or a late release.
enum class LetGo {
    Release,
    // Pressed and released with the right button through the window handle, with the release away
    // from the button.
    ReleaseElsewhere,
    ReleaseWhileWaiting,
    ReleaseWhileWaitingSilent,
    // A right-button press arrives while the left still holds transmit, and the left release comes
    // while the new frequency is unanswered.
    ReleaseWhileSecondPressWaits,
    Hide,
    Close,
    Escape,
    Destroy,
    Quit,
    Deactivate,
    PopupTakesFocus,
    GrabLost,
};
Q_DECLARE_METATYPE(LetGo)

void TestTxTest::waysToLetGo_data() {
    QTest::addColumn<LetGo>("how");
    QTest::newRow("mouse released") << LetGo::Release;
    QTest::newRow("right button released off the button, window events") << LetGo::ReleaseElsewhere;
    QTest::newRow("released while the frequency waits") << LetGo::ReleaseWhileWaiting;
    QTest::newRow("released while the frequency waits, radio silent")
        << LetGo::ReleaseWhileWaitingSilent;
    QTest::newRow("released while a second press waits") << LetGo::ReleaseWhileSecondPressWaits;
    QTest::newRow("window hidden") << LetGo::Hide;
    QTest::newRow("window closed") << LetGo::Close;
    QTest::newRow("Escape") << LetGo::Escape;
    QTest::newRow("window destroyed") << LetGo::Destroy;
    QTest::newRow("application about to quit") << LetGo::Quit;
    QTest::newRow("window deactivated") << LetGo::Deactivate;
    QTest::newRow("popup takes the focus") << LetGo::PopupTakesFocus;
    QTest::newRow("mouse grab lost") << LetGo::GrabLost;
}

void TestTxTest::waysToLetGo() {
    QFETCH(LetGo, how);
    Rig rig;
    rig.form->show();
    QPushButton* button = rig.form->Button5;
    std::size_t mark = 0;
    bool released = false;
    // Replaces the rig's periodic Timer1 hook with one counted from the pump current when it is
    // installed. Six pumps in, it ticks Timer1 inside the wait. At `pump` pumps in, it releases
    // the left button once, setting mark first so the checks see only what follows the release.
    auto releaseOnPump = [&](int pump) {
        const long first = rig.loop.pumps;
        rig.loop.onPump = [&, first, pump] {
            if (rig.loop.pumps - first == 6) rig.form->Timer1Timer(); // ticks inside the wait
            if (!released && rig.loop.pumps - first == pump) {
                released = true;
                mark = rig.loop.written.size();
                QTest::mouseRelease(button, Qt::LeftButton);
            }
        };
    };

    switch (how) {
    case LetGo::ReleaseWhileWaiting:
        releaseOnPump(0); // in the pump that brings the acknowledge
        // The press pumps the loop while it waits, so the release happens inside mousePress and
        // `released` is already set when it returns.
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(released);
        break;
    case LetGo::ReleaseWhileWaitingSilent:
        // With the radio silent, the set-frequency frame gets no answer and is sent again. Pump 12
        // falls in that second try, after the tick at pump 6.
        rig.loop.sim.faults.silent = true;
        releaseOnPump(12); // in the second try
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(released);
        break;
    case LetGo::ReleaseWhileSecondPressWaits:
        // The first press is answered and holds transmit. Only then is the radio silenced, so the
        // right-button press that follows waits on an unanswered frequency.
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(rig.form->hold.transmitHeld());
        rig.loop.sim.faults.silent = true; // the second frequency stays unanswered
        releaseOnPump(8);
        QTest::mousePress(button, Qt::RightButton);
        QVERIFY(released);
        break;
    case LetGo::ReleaseElsewhere: {
        // Through the window system's way in, so the mouse grab is Qt's own.
        QWindow* window = rig.form->windowHandle();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The press is at the button's centre in form coordinates; the release at (2, 2) is off
        // the button, with the same right button.
        QTest::mousePress(window, Qt::RightButton, {},
                          button->mapTo(rig.form.get(), button->rect().center()));
        QVERIFY(rig.form->hold.transmitHeld());
        // mark is set before the release, so the Stop that the release triggers falls within the
        // frames checked.
        mark = rig.loop.written.size();
        QTest::mouseRelease(window, Qt::RightButton, {}, QPoint(2, 2));
        released = true;
        break;
    }
    default:
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(rig.form->hold.transmitHeld());
        // One tick while held, so a repeat Transmit is recorded before mark and none may follow
        // after it.
        rig.form->Timer1Timer();
        mark = rig.loop.written.size();
        break;
    }

    switch (how) {
    case LetGo::Release:
        QTest::mouseRelease(button, Qt::LeftButton);
        break;
    case LetGo::Hide:
        rig.form->hide();
        break;
    case LetGo::Close:
        rig.form->close();
        break;
    case LetGo::Escape:
        QTest::keyClick(rig.form.get(), Qt::Key_Escape);
        break;
    case LetGo::Destroy:
        // Deleting the form is the let-go here; the checks that need the form are skipped, and
        // only the sent frames are examined.
        rig.form.reset();
        break;
    case LetGo::Quit:
        // Emits the application's aboutToQuit signal through the meta-object system without ending
        // the test.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        break;
    case LetGo::Deactivate: {
        // The deactivate, focus-out and ungrab events are sent straight to the widgets, so these
        // cases need no real change of activation, focus or grab.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(rig.form.get(), &deactivate);
        break;
    }
    case LetGo::PopupTakesFocus: {
        QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(button, &out);
        break;
    }
    case LetGo::GrabLost: {
        QEvent lost(QEvent::UngrabMouse);
        QCoreApplication::sendEvent(button, &lost);
        break;
    }
    default:
        break;
    }

    // If the form still exists, it must already have dropped the hold, have no press waiting and
    // show the button up. Further ticks and a late release must then add nothing the checks below
    // forbid.
    if (rig.form) {
        QVERIFY(!rig.form->hold.transmitHeld());
        QVERIFY(!rig.form->hold.pressWaiting());
        QVERIFY(!button->isDown());
        rig.form->Timer1Timer();
        rig.form->Timer1Timer();
        if (!released) QTest::mouseRelease(button, Qt::LeftButton); // arrives late, if at all
        rig.form->Timer1Timer();
    }

    // From mark on there must be exactly one Stop and no Transmit. Any other frames must be
    // set-frequency frames starting 02 05 00, such as a frequency still waiting for its answer.
    const QList<QByteArray> after = rig.frames(mark);
    QCOMPARE(after.count(Stop), 1);
    QCOMPARE(after.count(Transmit), 0);
    for (const QByteArray& frame : after)
        QVERIFY2(frame == Stop || frame.startsWith("02 05 00"), frame.constData());
    // A single Stop over the whole test: a late release after a hide, close or lost grab may not
    // send a second one.
    QCOMPARE(rig.frames(0).count(Stop), 1);
    QCOMPARE(rig.loop.sim.transmit, 0);
    QVERIFY(rig.errors.isEmpty());
}

QTEST_MAIN(TestTxTest)
#include "tst_txtest.moc"
