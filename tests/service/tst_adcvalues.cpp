// The ADC values window: trace arithmetic, the polling step against the
// simulated transceiver, edit clicks, and one step at a time.

#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "core/program.h"
#include "service/adcvalueswindow.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// Each test builds its own program, simulated loop and window. Members initialise in declaration
// order, so the program exists before the loop binds to its link and before the window is built on
// it.
struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    TForm13 form{program};

    // The six readings the simulated transceiver reports.
    void setAdc(std::array<std::uint16_t, 6> values) { loop.sim.adc = values; }
    // Counts every offset at which the four bytes 02 05 80 D5 occur in everything the loop has
    // written, so a step that retries shows up once per try. The bound i + 3 < size keeps the last
    // window in range, and a short or empty buffer gives 0.
    int statusRequests() const {
        int n = 0;
        for (std::size_t i = 0; i + 3 < loop.written.size(); ++i)
            if (loop.written[i] == 0x02 && loop.written[i + 1] == 0x05 &&
                loop.written[i + 2] == 0x80 && loop.written[i + 3] == 0xD5)
                ++n;
        return n;
    }
    // A pixel counts as drawn only when it is exactly black; the white background does not count.
    bool black(int x, int y) const { return form.Image1->image().pixel(x, y) == qRgb(0, 0, 0); }
    // Scans the whole TraceWidth by TraceHeight area, so the total includes old trace as well as
    // new.
    int blackPixels() const {
        int n = 0;
        for (int y = 0; y < TraceHeight; ++y)
            for (int x = 0; x < TraceWidth; ++x) n += black(x, y);
        return n;
    }
    // Reads the six edits in the window's own order, so entry n belongs to channel n + 1.
    QStringList editTexts() const {
        QStringList texts;
        for (QLineEdit* e : form.edits) texts << e->text();
        return texts;
    }
};

// Narrows an int to a 16-bit word so that a negative reading is stored as its two's-complement
// pattern (-1 becomes 65535), which the window must read back as signed.
std::uint16_t word(int value) {
    return static_cast<std::uint16_t>(value);
}

} // namespace

class TestAdcValues : public QObject {
    Q_OBJECT
  private slots:
    void traceRow_data();
    void traceRow();
    void traceStep_data();
    void traceStep();
    void linePixelsLeaveTheEndPoint();
    void gateSkipsStepsAndQueuesClicks();

    void layout();
    void pollingStepShowsAndDraws();
    void silentRadioKeepsBufferAndRow128();
    void noStepInsideAWait();
    void editClickDuringWaitRestartsTrace();
    void onlyALeftClickSelectsAnEdit_data();
    void onlyALeftClickSelectsAnEdit();
    void showContinuesOverOldTrace();
};

// The rows fit 128 plus the reading divided by 256, cut toward zero: -256 gives 127, but -255
// still gives 128, and the two extremes land on rows 0 and 255.
void TestAdcValues::traceRow_data() {
    QTest::addColumn<int>("reading");
    QTest::addColumn<int>("row");
    QTest::newRow("-32768 top") << -32768 << 0;
    QTest::newRow("-256") << -256 << 127;
    QTest::newRow("-255") << -255 << 128;
    QTest::newRow("0") << 0 << 128;
    QTest::newRow("255") << 255 << 128;
    QTest::newRow("256") << 256 << 129;
    QTest::newRow("32767 bottom") << 32767 << 255;
}

void TestAdcValues::traceRow() {
    QFETCH(int, reading);
    QFETCH(int, row);
    QCOMPARE(TraceRow(static_cast<std::int16_t>(reading)), row);
}

// Each row starts the pen at (column, row) and expects one segment to the next column at the
// reading's row. Column 510 draws its segment to 511 and sends the pen back to 0, so column 511 is
// only ever an end point.
void TestAdcValues::traceStep_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("reading");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("nextColumn");
    QTest::newRow("first step") << 1 << 128 << 512 << QPoint(2, 130) << 2;
    QTest::newRow("509 goes on") << 509 << 40 << 0 << QPoint(510, 128) << 510;
    QTest::newRow("510 wraps to 0") << 510 << 128 << -1024 << QPoint(511, 124) << 0;
    QTest::newRow("0 after the wrap") << 0 << 124 << 32767 << QPoint(1, 255) << 1;
}

void TestAdcValues::traceStep() {
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(int, reading);
    QFETCH(QPoint, to);
    QFETCH(int, nextColumn);
    // TraceStep changes the pen in place, and the segment it returns starts where the pen was
    // before the call.
    TracePen pen{column, row};
    const TraceSegment s = TraceStep(pen, static_cast<std::int16_t>(reading));
    QCOMPARE(s.from, QPoint(column, row));
    QCOMPARE(s.to, to);
    QCOMPARE(pen.column, nextColumn);
    QCOMPARE(pen.row, to.y());
}

// A line is walked from its start point but stops short of its end point. A one-column flat line
// therefore yields only its start, and the next segment can begin at the end point without drawing
// that pixel twice.
void TestAdcValues::linePixelsLeaveTheEndPoint() {
    QList<QPoint> flat, steep;
    ForEachLinePixel(QPoint(5, 7), QPoint(6, 7), [&](int x, int y) { flat << QPoint(x, y); });
    QCOMPARE(flat, QList<QPoint>{QPoint(5, 7)});
    ForEachLinePixel(QPoint(5, 7), QPoint(6, 3), [&](int x, int y) { steep << QPoint(x, y); });
    QCOMPARE(steep.size(), 4); // rows 7 to 4; row 3 is the end point
    QCOMPARE(steep.first(), QPoint(5, 7));
    QVERIFY(!steep.contains(QPoint(6, 3)));
}

// The gate runs a polled step only when it is idle and returns whether it ran; a poll made while
// anything is running is refused, not deferred. Requests made while busy are kept and passed to
// the run callback in order once the step returns.
void TestAdcValues::gateSkipsStepsAndQueuesClicks() {
    QList<int> ran;
    OneCommandAtATime gate;
    bool nestedStep = true;
    gate.setRun([&](int action) {
        ran << action;
        // This poll comes from inside a queued click's run, like a timer tick during the click's
        // wait, and must be refused as well.
        if (action == 1) nestedStep = gate.poll([&] { ran << 99; }); // a tick in a click's wait
    });
    QVERIFY(gate.poll([&] {
        ran << 0;
        QVERIFY(!gate.poll([&] { ran << 98; })); // a tick in the step's wait
        gate.request(1);                         // clicks in the step's wait
        gate.request(2);
        QVERIFY(ran == QList<int>{0});
    }));
    // Both queued clicks ran after the step, in order, and neither refused poll body (98 or 99)
    // ran.
    QCOMPARE(ran, (QList<int>{0, 1, 2}));
    QVERIFY(!nestedStep);
    QVERIFY(!gate.busy());

    // A step that throws leaves the gate open and drops what queued behind it.
    try {
        // The request queues behind the throwing step. When the exception leaves poll, the gate is
        // released and the queued request is discarded instead of run.
        gate.poll([&] {
            gate.request(2);
            throw std::runtime_error("boom");
        });
    } catch (const std::runtime_error&) {
    }
    QVERIFY(!gate.busy());
    QCOMPARE(gate.pending(), 0);
    // Once the gate is idle, a request runs at once and returns true.
    QVERIFY(gate.request(3));
    QCOMPARE(ran.last(), 3);
}

// The picture is 512 by 256, one pixel per trace column and row. The timer runs only while the
// window is shown.
void TestAdcValues::layout() {
    Rig rig;
    QCOMPARE(rig.form.windowTitle(), QString("ADC values"));
    QCOMPARE(rig.form.size(), QSize(710, 321));
    QCOMPARE(rig.form.Image1->size(), QSize(512, 256));
    QCOMPARE(rig.form.Timer1->interval(), 50);
    QVERIFY(!rig.form.Timer1->isActive());
    // The edits stack top to bottom, are read only, and lie wholly to the left of the picture.
    for (int n = 1; n < 6; ++n) {
        QVERIFY(rig.form.edits[n]->y() > rig.form.edits[n - 1]->y());
        QVERIFY(rig.form.edits[n]->isReadOnly());
        QVERIFY(rig.form.edits[n]->geometry().right() < rig.form.Image1->x());
    }
    QVERIFY(rig.form.Image1->image().pixel(300, 200) == qRgb(255, 255, 255));

    rig.form.show();
    QVERIFY(rig.form.Timer1->isActive());
    rig.form.hide();
    QVERIFY(!rig.form.Timer1->isActive());
}

// FormShow and Timer1Timer are called directly, so each call is exactly one polling step and no
// timer is involved.
void TestAdcValues::pollingStepShowsAndDraws() {
    Rig rig;
    rig.setAdc({word(-1), 0, 32767, word(-32768), 256, 12});
    rig.form.FormShow();
    rig.form.Timer1Timer();

    // Each edit shows its channel's word read as signed, so 65535 shows as -1 and 32768 as -32768.
    QCOMPARE(rig.editTexts(), (QStringList{"-1", "0", "32767", "-32768", "256", "12"}));
    QCOMPARE(rig.statusRequests(), 1);
    // Channel 1 (-1) keeps the trace on row 128.
    QCOMPARE(rig.form.pen.column, 2);
    QCOMPARE(rig.form.pen.row, 128);
    // After show, the pen starts at column 1, row 128. The first segment to (2,128) is flat, so
    // only its start pixel is drawn.
    QVERIFY(rig.black(1, 128));
    QVERIFY(!rig.black(2, 128)); // the end point is the next segment's start

    // A reading of 512 on channel 1 maps to row 130, so the segment is steep: it fills (2,128) and
    // (2,129) and leaves (3,130) for the next step.
    rig.setAdc({512, 0, 0, 0, 0, 0});
    rig.form.Timer1Timer();
    QCOMPARE(rig.form.pen.row, 130);
    QVERIFY(rig.black(2, 128));
    QVERIFY(!rig.black(3, 130));
    QCOMPARE(rig.blackPixels(), 3); // (1,128), then (2,128) and (2,129)
}

// With no reply, the reading buffer keeps its zeros. Every edit shows 0, and each step still moves
// the pen along row 128.
void TestAdcValues::silentRadioKeepsBufferAndRow128() {
    Rig rig;
    rig.loop.sim.faults.silent = true;
    rig.form.FormShow();
    for (int i = 0; i < 3; ++i) rig.form.Timer1Timer();
    QCOMPARE(rig.editTexts(), QStringList(6, "0"));
    QCOMPARE(rig.form.pen.column, 4);
    for (int x = 1; x <= 3; ++x) QVERIFY(rig.black(x, 128));
    QCOMPARE(rig.blackPixels(), 3);
    // stepsDone counts each step even when all of its tries went unanswered.
    QCOMPARE(rig.form.stepsDone, 3L);

    // A step after a reply, then silence: the last reply stays on show.
    rig.loop.sim.faults.silent = false;
    rig.setAdc({1, 2, 3, 4, 5, word(-6)});
    rig.form.Timer1Timer();
    rig.loop.sim.faults.silent = true;
    rig.form.Timer1Timer();
    QCOMPARE(rig.editTexts(), (QStringList{"1", "2", "3", "4", "5", "-6"}));
}

// onPump runs on every tick the wait spends, so each tick tries to start a second step inside the
// first.
void TestAdcValues::noStepInsideAWait() {
    // Silent radio: every pump of the wait is also a 50 ms timer event.
    Rig rig;
    rig.loop.sim.faults.silent = true;
    rig.form.FormShow();
    rig.loop.onPump = [&] { rig.form.Timer1Timer(); };
    rig.form.Timer1Timer();

    // Each unanswered try waits 10 pumps; after the third try the step gives up and returns.
    QCOMPARE(rig.loop.pumps, 30L);     // 3 tries of 10 ticks, then back
    // The nested Timer1Timer calls sent nothing, so the gate refused every one of them.
    QCOMPARE(rig.statusRequests(), 3); // the step's own tries only
    QCOMPARE(rig.form.stepsDone, 1L);
    QCOMPARE(rig.form.pen.column, 2);
}

// Twenty steps from column 1 leave the pen at column 21. The channel 1 reading of 0 keeps them on
// row 128.
void TestAdcValues::editClickDuringWaitRestartsTrace() {
    Rig rig;
    rig.form.FormShow();
    rig.setAdc({0, 0, word(-2560), 0, 0, 0});
    for (int i = 0; i < 20; ++i) rig.form.Timer1Timer();
    QCOMPARE(rig.form.pen.column, 21);

    // Edit3 is clicked while the next step waits for its reply.
    bool clicked = false;
    // The click is made only on the first pump, which falls inside the 21st step's wait for its
    // reply.
    rig.loop.onPump = [&] {
        if (clicked) return;
        clicked = true;
        QTest::mouseClick(rig.form.Edit3, Qt::LeftButton);
        // The picture is cleared inside the click handler itself, before the waiting step has
        // finished.
        QCOMPARE(rig.blackPixels(), 0); // the picture is blank at once
    };
    rig.form.Timer1Timer();
    QVERIFY(clicked);
    // Edit3 selects zero-based channel 2, the third reading.
    QCOMPARE(rig.form.selectedChannel, 2);
    // The pending step draws channel 3 (-2560: row 118) from column 1, row 128.
    QCOMPARE(rig.form.pen.column, 2);
    QCOMPARE(rig.form.pen.row, 118);
    QVERIFY(rig.black(1, 128));
    // -2560 divided by 256 is -10, giving row 118. The steep segment from (1,128) fills rows 128
    // to 119 in column 1 and leaves out its end point.
    QCOMPARE(rig.blackPixels(), 10); // rows 128 down to 119
    QVERIFY(!rig.black(5, 128));

    // Clicking the selected edit again clears and restarts as well.
    rig.loop.onPump = nullptr;
    rig.form.Timer1Timer();
    // Clicking the channel that is already selected still clears the picture and puts the pen back
    // at column 1, row 128.
    QTest::mouseClick(rig.form.Edit3, Qt::LeftButton);
    QCOMPARE(rig.blackPixels(), 0);
    QCOMPARE(rig.form.pen.column, 1);
    QCOMPARE(rig.form.pen.row, 128);
}

// Only a left press and release that both happen over the edit select it. The last row releases 5
// pixels to the left of the edit.
void TestAdcValues::onlyALeftClickSelectsAnEdit_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("releaseOutside");
    QTest::addColumn<bool>("selects");
    QTest::newRow("left click") << int(Qt::LeftButton) << false << true;
    QTest::newRow("right click") << int(Qt::RightButton) << false << false;
    QTest::newRow("middle click") << int(Qt::MiddleButton) << false << false;
    QTest::newRow("left press, released outside") << int(Qt::LeftButton) << true << false;
}

void TestAdcValues::onlyALeftClickSelectsAnEdit() {
    QFETCH(int, button);
    QFETCH(bool, releaseOutside);
    QFETCH(bool, selects);
    Rig rig;
    rig.form.FormShow();
    rig.setAdc({word(25600), 0, 0, 0, 0, 0}); // row 228
    // Five steps draw a steep line down from row 128 and then run along row 228, leaving a picture
    // that a selection would wipe.
    for (int i = 0; i < 5; ++i) rig.form.Timer1Timer();
    const int drawn = rig.blackPixels();
    QVERIFY(drawn > 0);

    const auto b = static_cast<Qt::MouseButton>(button);
    QLineEdit* edit = rig.form.Edit4;
    QTest::mousePress(edit, b);
    QTest::mouseRelease(edit, b, {},
                        releaseOutside ? QPoint(-5, edit->height() / 2) : edit->rect().center());

    // selectedChannel stays 0 unless Edit4 (channel 3) was selected, and only a selection wipes
    // the picture.
    QCOMPARE(rig.form.selectedChannel, selects ? 3 : 0);
    QCOMPARE(rig.blackPixels(), selects ? 0 : drawn);
}

// Hiding and showing again restarts the pen but keeps the old pixels, so the new trace is drawn
// over them.
void TestAdcValues::showContinuesOverOldTrace() {
    Rig rig;
    rig.form.FormShow();
    rig.setAdc({word(25600), 0, 0, 0, 0, 0}); // row 228
    for (int i = 0; i < 5; ++i) rig.form.Timer1Timer();
    rig.form.FormHide();
    const int before = rig.blackPixels();

    rig.form.FormShow();
    QCOMPARE(rig.form.pen.column, 1);
    QCOMPARE(rig.form.pen.row, 128);
    QCOMPARE(rig.blackPixels(), before); // the old trace stays
    // The reading is still 25600, so the new segment runs from (1,128) down to (2,228) and draws
    // only in column 1; the black pixel at (2,228) comes from the old trace's second step.
    rig.form.Timer1Timer();
    QVERIFY(rig.black(1, 128));
    QVERIFY(rig.black(2, 228)); // old trace still there beside the new segment
}

QTEST_MAIN(TestAdcValues)
#include "tst_adcvalues.moc"
