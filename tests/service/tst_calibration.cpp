// Voltage and frequency calibration windows: the voltage text, the frames
// of every button, a silent radio, and one command at a time.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/program.h"
#include "service/calibration.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// Both windows share one program and one simulated loop, so their commands go out over the same
// link and land in the same written bytes.
struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    TForm7 form7{program};
    TForm12 form12{program};

    // Copies every byte written so far, in one piece, for comparison as hex.
    QByteArray written() const {
        return QByteArray(reinterpret_cast<const char*>(loop.written.data()),
                          static_cast<qsizetype>(loop.written.size()));
    }
    // Only the exact name "TForm7" picks form7; any other name means form12. The button is then
    // looked up as the child named ButtonN, and the result is null if there is no such child.
    QPushButton* button(const char* window, int n) {
        QWidget* w = QByteArray(window) == "TForm7" ? static_cast<QWidget*>(&form7) : &form12;
        return w->findChild<QPushButton*>(QStringLiteral("Button%1").arg(n));
    }
};

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the frames below
// are only there for reading.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

} // namespace

class TestCalibration : public QObject {
    Q_OBJECT
  private slots:
    void voltageText_data();
    void voltageText();
    void layout();
    void buttonFrames_data();
    void buttonFrames();
    void silentRadioClickGivesUpAfterThreeTries_data();
    void silentRadioClickGivesUpAfterThreeTries();
    void portUnavailableSendsNothing();
    void voltageStepShowsSupply();
    void noStepInsideAStepOrCommand();
    void clickDuringStepRunsAfterIt();
    void clickDuringClickRunsAfterIt();
};

// The words lie at the edges of the text: 338 and 339 fall on either side of 12.00V, and 65535 is
// the largest word.
void TestCalibration::voltageText_data() {
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0.00V";
    QTest::newRow("1") << 1 << "0.03V";
    QTest::newRow("28") << 28 << "0.99V";
    QTest::newRow("338") << 338 << "11.98V";
    QTest::newRow("339") << 339 << "12.02V";
    QTest::newRow("65535") << 65535 << "2323.93V";
}

void TestCalibration::voltageText() {
    QFETCH(int, word);
    QFETCH(QString, text);
    QCOMPARE(VoltageText(static_cast<std::uint16_t>(word)), text);
}

void TestCalibration::layout() {
    Rig rig;
    QCOMPARE(rig.form7.windowTitle(), QString("Voltage measurement calibration"));
    QCOMPARE(rig.form7.size(), QSize(297, 185));
    QCOMPARE(rig.form7.Button1->text(), QString("Increase reading"));
    QCOMPARE(rig.form7.Button2->text(), QString("Decrease reading"));
    QCOMPARE(rig.form7.Button3->text(), QString("Set to 12.00V"));
    QCOMPARE(rig.form7.Button4->text(), QString("Send security"));
    QCOMPARE(rig.form7.Label1->text(), QString("Voltage"));
    QVERIFY(!rig.form7.Edit1->isReadOnly());
    QVERIFY(rig.form7.Label1->y() < rig.form7.Edit1->y());
    // The gap between Button2 and Button3 is wider than the gap between Button1 and Button2.
    QVERIFY(rig.form7.Button3->y() - rig.form7.Button2->y() >
            rig.form7.Button2->y() - rig.form7.Button1->y()); // the gap
    QVERIFY(rig.form7.Edit1->x() > rig.form7.Button1->geometry().right());
    QCOMPARE(rig.form7.Timer1->interval(), 100);
    QVERIFY(!rig.form7.Timer1->isActive());
    rig.form7.show();
    QVERIFY(rig.form7.Timer1->isActive());
    rig.form7.hide();
    QVERIFY(!rig.form7.Timer1->isActive());

    QCOMPARE(rig.form12.windowTitle(), QString("Frequency calibration"));
    QCOMPARE(rig.form12.size(), QSize(228, 219));
    QCOMPARE(rig.form12.Button1->text(), QString("Calibration down"));
    QCOMPARE(rig.form12.Button2->text(), QString("Calibration up"));
    QCOMPARE(rig.form12.Button3->text(), QString("Center (default)"));
    QCOMPARE(rig.form12.Button4->text(), QString("Send security"));
    // The frequency window puts "Calibration up" above "Calibration down" and centres its narrower
    // Button4 on the 228-pixel width.
    QVERIFY(rig.form12.Button2->y() < rig.form12.Button1->y());
    QVERIFY(rig.form12.Button1->y() < rig.form12.Button3->y());
    QVERIFY(rig.form12.Button4->width() < rig.form12.Button3->width());
    QCOMPARE(rig.form12.Button4->x() + rig.form12.Button4->width() / 2, 228 / 2);
}

void TestCalibration::buttonFrames_data() {
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("Increase reading") << QByteArray("TForm7") << 1 << hex("02058200 00d7");
    QTest::newRow("Decrease reading") << QByteArray("TForm7") << 2 << hex("02058201 01d7");
    QTest::newRow("Set to 12.00V") << QByteArray("TForm7") << 3 << hex("02058202 02d7");
    // Both windows send the same security frame.
    QTest::newRow("7: Send security") << QByteArray("TForm7") << 4 << hex("02058439 6c84");
    QTest::newRow("Calibration down") << QByteArray("TForm12") << 1 << hex("02058300 00d6");
    QTest::newRow("Calibration up") << QByteArray("TForm12") << 2 << hex("02058301 01d6");
    QTest::newRow("Center (default)") << QByteArray("TForm12") << 3 << hex("02058302 02d6");
    QTest::newRow("12: Send security") << QByteArray("TForm12") << 4 << hex("02058439 6c84");
}

// One click sends exactly one frame, gets it acknowledged, and leaves the simulator with one
// received command.
void TestCalibration::buttonFrames() {
    QFETCH(QByteArray, window);
    QFETCH(int, button);
    QFETCH(QByteArray, frame);
    Rig rig;
    rig.button(window, button)->click();
    QCOMPARE(rig.written().toHex(' '), frame.toHex(' '));
    QVERIFY(rig.program.link.acknowledgeFlag());
    QCOMPARE(rig.loop.sim.commandsReceived, std::uint64_t(1));
}

void TestCalibration::silentRadioClickGivesUpAfterThreeTries_data() {
    // Reuses the same eight rows so that every button is also tried against a silent radio.
    buttonFrames_data();
}

void TestCalibration::silentRadioClickGivesUpAfterThreeTries() {
    QFETCH(QByteArray, window);
    QFETCH(int, button);
    QFETCH(QByteArray, frame);
    Rig rig;
    rig.loop.sim.faults.silent = true;
    rig.form7.Edit1->setText("keep");
    rig.button(window, button)->click();
    // After three tries the click gives up with the acknowledge flag cleared.
    QCOMPARE(rig.loop.pumps, 30L); // 3 tries, 10 ticks each
    QCOMPARE(rig.written().toHex(' '), frame.repeated(3).toHex(' '));
    QVERIFY(!rig.program.link.acknowledgeFlag());
    // A click never writes to Edit1, so text set beforehand stays.
    QCOMPARE(rig.form7.Edit1->text(), QString("keep"));
}

// With no port, the step and both clicks each still spend their 30 pumps, yet nothing reaches the
// wire.
void TestCalibration::portUnavailableSendsNothing() {
    Rig rig;
    rig.program.link.setPortAvailable(false);
    rig.form7.Button1->click();
    rig.form7.Timer1Timer();
    rig.form12.Button4->click();
    QVERIFY(rig.loop.written.empty());
    QCOMPARE(rig.loop.pumps, 90L); // each still waits its full time
    QCOMPARE(rig.form7.Edit1->text(), QString("0.00V"));
}

// Timer1Timer works without the window being shown. Each step sends the four-byte request and
// shows the second reading as a voltage.
void TestCalibration::voltageStepShowsSupply() {
    Rig rig;
    rig.loop.sim.adc = {0, 339, 0, 0, 0, 0};
    rig.form7.Timer1Timer();
    QCOMPARE(rig.written().toHex(' '), hex("020580d5").toHex(' '));
    QCOMPARE(rig.form7.Edit1->text(), QString("12.02V"));

    // Silent now: the previous reading stays.
    rig.loop.sim.faults.silent = true;
    // The changed reading is never received, because the radio is silent.
    rig.loop.sim.adc = {0, 28, 0, 0, 0, 0};
    rig.form7.Timer1Timer();
    QCOMPARE(rig.form7.Edit1->text(), QString("12.02V"));
}

// Only the step's own three tries write anything, so every nested timer call from onPump was
// refused. The click then waits its own 30 pumps while the timer keeps trying to step in, which
// makes 60 pumps in all.
void TestCalibration::noStepInsideAStepOrCommand() {
    // Silent radio, and the 100 ms timer falls due on every pump.
    Rig rig;
    rig.loop.sim.faults.silent = true;
    rig.loop.onPump = [&] { rig.form7.Timer1Timer(); };
    rig.form7.Timer1Timer();
    QCOMPARE(rig.written().toHex(' '), hex("020580d5").repeated(3).toHex(' '));
    QCOMPARE(rig.loop.pumps, 30L);

    rig.loop.written.clear();
    rig.form7.Button4->click();
    QCOMPARE(rig.written().toHex(' '), hex("020584396c84").repeated(3).toHex(' '));
    QCOMPARE(rig.loop.pumps, 60L);
}

void TestCalibration::clickDuringStepRunsAfterIt() {
    Rig rig;
    rig.loop.sim.adc = {0, 338, 0, 0, 0, 0};
    // Unlocking lets the simulator apply the increase, so the offset shows that the command really
    // ran.
    rig.loop.sim.calibrationUnlocked = true;
    int clicks = 0;
    rig.loop.onPump = [&] {
        // The click comes on the first pump, while the step waits for its reply, so it is queued
        // instead of run inside that wait.
        if (clicks++ == 0) rig.form7.Button1->click(); // in the status request's wait
    };
    rig.form7.Timer1Timer();
    // The step ends on its reply first; then the click's command goes out.
    QCOMPARE(rig.written().toHex(' '), (hex("020580d5") + hex("0205820000d7")).toHex(' '));
    // This text comes from the step's own reply; the increase goes out only after it.
    QCOMPARE(rig.form7.Edit1->text(), QString("11.98V"));
    QVERIFY(rig.program.link.acknowledgeFlag());
    QCOMPARE(rig.loop.sim.voltageCalOffset, 1);
}

void TestCalibration::clickDuringClickRunsAfterIt() {
    Rig rig;
    rig.loop.sim.faults.silent = true;
    int pumps = 0;
    rig.loop.onPump = [&] {
        // Both clicks are made during the first try of Button1's command and are queued behind it.
        if (pumps++ == 0) {
            rig.form12.Button2->click();
            rig.form12.Button4->click();
        }
    };
    rig.form12.Button1->click();
    // One after the other, in the order of the clicks, each with its 3 tries.
    QCOMPARE(rig.written().toHex(' '),
             (hex("0205830000d6").repeated(3) + hex("0205830101d6").repeated(3) +
              hex("020584396c84").repeated(3))
                 .toHex(' '));
    // Three commands, each with three tries of 10 pumps.
    QCOMPARE(rig.loop.pumps, 90L);
}

QTEST_MAIN(TestCalibration)
#include "tst_calibration.moc"
