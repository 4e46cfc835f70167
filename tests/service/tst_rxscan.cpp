// The RX level scan against the simulator core through the in-process loop:
// every pump is one link tick and one tick of the settle countdown, so a
// whole scan takes no real time.

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

#include "core/program.h"
#include "core/settle.h"
#include "service/rxscanwindow.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// One scan setup per test. The loop and the form are both built from program, so program has to
// stay the first member. Each pump sets the simulated receiver level, then runs the test's own
// work, then ticks the settle countdown once.
struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    TForm5 form{program};
    QStringList scanning;         // every text of Edit2, in order
    std::function<void()> atPump; // the test's own work, once per pump

    // The level function turns the frequency the simulator is tuned to into the raw value of
    // adc[0]. If it is left empty, the simulator's reading is not touched.
    explicit Rig(std::function<int(std::int32_t khz)> level = {}) {
        // A no-op seam replaces the timer switch, so the countdown moves only when a pump calls
        // Timer1Timer, and a scan takes no wall-clock time.
        program.settle.timerSeam = [](bool) {};
        loop.onPump = [this, level = std::move(level)] {
            // The radio's receiver level for whatever it is tuned to now.
            if (level) loop.sim.adc[0] = static_cast<std::uint16_t>(level(loop.sim.activeKHz));
            // The test's work runs before the tick, so a check of settle.value() inside it still
            // sees the count that this pump has yet to take off.
            if (atPump) atPump();
            program.settle.Timer1Timer();
        };
        // Each point writes its frequency here and the end of a scan writes the closing text. A
        // full scan with every point answered therefore leaves ScanPoints + 1 entries, the last
        // one empty.
        QObject::connect(form.Edit2, &QLineEdit::textChanged,
                         [this](const QString& t) { scanning << t; });
    }
    // Frames of one command code the program sent, by their argument.
    QList<std::int32_t> sent(std::uint8_t code) const {
        QList<std::int32_t> args;
        const auto& w = loop.written;
        // A frame is found by its 0x02 0x05 header and the code byte after it, and the loop needs
        // at least one byte past the code. For any code but SetActiveFrequency the argument stays
        // 0, so only the length of the list tells something.
        for (std::size_t i = 0; i + 3 < w.size(); ++i) {
            if (w[i] != 0x02 || w[i + 1] != 0x05 || w[i + 2] != code) continue;
            std::int32_t arg = 0;
            // The argument is four little-endian bytes after the code, read only if all four are
            // there: f0 cc 01 00 gives 0x0001CCF0 = 118000. The top byte goes through uint32_t so
            // that a value of 0x80 or more is not shifted into the sign bit of an int.
            if (code == DeviceLink::CmdSetActiveFrequency && i + 7 <= w.size())
                arg = static_cast<std::int32_t>(w[i + 3] | w[i + 4] << 8 | w[i + 5] << 16 |
                                                std::uint32_t(w[i + 6]) << 24);
            args << arg;
        }
        return args;
    }
    // True while the window shows the frequency of the given point, which is how an atPump hook
    // knows which point is being measured.
    bool measuring(int point) const {
        return form.Edit2->text() == FrequencyText(ScanFrequency(point));
    }
};

// Inverse of ScanFrequency for frequencies on the step grid; 118000, the first frequency a scan
// tunes, gives point 0.
int pointOf(std::int32_t khz) {
    return (khz - ScanFirstKHz) / StepKHz;
}

} // namespace

class TestRxScan : public QObject {
    Q_OBJECT
  private slots:
    void frequencyText_data();
    void frequencyText();
    void scanLevels_data();
    void scanLevels();
    void cursorReadout_data();
    void cursorReadout();
    void cursorFromMouse();
    void graphDrawing();
    void pointFrames();
    void fullScan();
    void cancelAtPoint100();
    void secondRunRefused();
    void closingStopsScan_data();
    void closingStopsScan();
    void unansweredPoints_data();
    void unansweredPoints();
    void settleTimer();
};

// Whole kHz are shown as MHz with three decimals: 127525 becomes "127.525".
void TestRxScan::frequencyText_data() {
    QTest::addColumn<int>("khz");
    QTest::addColumn<QString>("text");
    QTest::newRow("first scan point") << 118000 << "118.000";
    QTest::newRow("last scan point") << 136975 << "136.975";
    QTest::newRow("band start") << 108000 << "108.000";
    QTest::newRow("mid step") << 127525 << "127.525";
}

void TestRxScan::frequencyText() {
    QFETCH(int, khz);
    QFETCH(QString, text);
    QCOMPARE(FrequencyText(khz), text);
}

// The rows show the value as the raw level minus 180, clipped to 0..249, and the image row as 249
// minus the value. For example, 300 gives value 120 and row 129, 181 gives row 248, and anything
// from 429 up reaches row 0.
void TestRxScan::scanLevels_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("row");
    QTest::newRow("0") << 0 << 249;
    QTest::newRow("180") << 180 << 249;
    QTest::newRow("181") << 181 << 248;
    QTest::newRow("300") << 300 << 129;
    QTest::newRow("428") << 428 << 1;
    QTest::newRow("429") << 429 << 0;
    QTest::newRow("0xFFFF is unsigned") << 0xFFFF << 0;
}

void TestRxScan::scanLevels() {
    QFETCH(int, level);
    QFETCH(int, row);
    QCOMPARE(ScanRow(ScanValue(static_cast<std::uint16_t>(level))), row);
}

// Each pixel across the width is one 25 kHz step from 118.000, and the value is 249 minus the row:
// x 380, y 49 gives 127.500 and 200. A coordinate past an edge is clipped to that edge.
void TestRxScan::cursorReadout_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("text");
    QTest::newRow("middle") << 380 << 49 << "127.500 200";
    QTest::newRow("bottom left") << 0 << 249 << "118.000 0";
    QTest::newRow("top right") << 759 << 0 << "136.975 249";
    // Outside the graph (a button held): the nearest edge.
    QTest::newRow("left of and below") << -7 << 300 << "118.000 0";
    QTest::newRow("right of and above") << 900 << -3 << "136.975 249";
}

void TestRxScan::cursorReadout() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, text);
    QCOMPARE(CursorReadout(x, y), text);
}

// A plain mouse move over Image1, with no button held, puts the readout for that position into
// Edit1.
void TestRxScan::cursorFromMouse() {
    Rig rig;
    QMouseEvent move(QEvent::MouseMove, QPointF(380, 49), QPointF(380, 49), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.form.Image1, &move);
    QCOMPARE(rig.form.Edit1->text(), QString("127.500 200"));
}

// The empty graph is 760 by 250, with grid columns every 40 pixels from 0 to 720, checked on the
// top and bottom rows. addPoint takes a column and a value, and each point is drawn as a line from
// the point before at row 249 minus the value, so a first point alone leaves nothing on screen.
void TestRxScan::graphDrawing() {
    ScanGraph graph;
    auto px = [&](int x, int y) { return graph.image().pixel(x, y); };
    QCOMPARE(graph.image().size(), QSize(760, 250));
    for (int k = 0; k <= 18; ++k) {
        QCOMPARE(px(40 * k, 0), ScanGraph::GridColour);
        QCOMPARE(px(40 * k, 249), ScanGraph::GridColour);
    }
    QCOMPARE(px(1, 0), ScanGraph::Background);
    QCOMPARE(px(759, 125), ScanGraph::Background);

    graph.addPoint(0, 0);
    QVERIFY(px(0, 249) != ScanGraph::CurveColour); // nothing visible yet
    graph.addPoint(1, 249);
    graph.addPoint(2, 100);
    QCOMPARE(px(0, 249), ScanGraph::CurveColour);
    QCOMPARE(px(1, 0), ScanGraph::CurveColour);
    // Value 100 lands on row 149, and column 3 shows no curve until a later point is joined to it.
    QCOMPARE(px(2, 149), ScanGraph::CurveColour);
    QCOMPARE(px(3, 149), ScanGraph::Background);
    graph.addPoint(3, 149); // joined to the point before, drawn after the others
    // The new segment from (2, 149) ends at row 100 in column 3.
    QCOMPARE(px(3, 100), ScanGraph::CurveColour);

    // clear drops every point and paints the background and grid again.
    graph.clear();
    QCOMPARE(graph.pointCount(), 0);
    QCOMPARE(px(1, 0), ScanGraph::Background);
    QCOMPARE(px(40, 0), ScanGraph::GridColour);
}

// The level is 300 at every frequency. The stop button is pressed at the first pump, yet point 0
// is still measured in full, so the written bytes show exactly one complete point.
void TestRxScan::pointFrames() {
    Rig rig([](std::int32_t) { return 300; });
    QList<std::size_t> writtenAtSettleTicks;
    rig.atPump = [&] {
        // Logs the write count at each pump where the settle count is above 0. Ten entries that
        // are all 8 mean the 8-byte SetActiveFrequency frame was followed by nothing for the whole
        // settle.
        if (rig.program.settle.value() > 0) writtenAtSettleTicks << rig.loop.written.size();
        // cancelled() turns true after the first click, so the button is pressed only once.
        if (!rig.form.scan().cancelled()) rig.form.Button2->click(); // stop after point 0
    };
    // The click returns only after the scan has ended, with the loop pumping inside it.
    rig.form.Button1->click();

    // SetActiveFrequency, ten settle ticks with nothing more sent, RequestStatus.
    const QByteArray written(reinterpret_cast<const char*>(rig.loop.written.data()),
                             static_cast<qsizetype>(rig.loop.written.size()));
    QCOMPARE(written.toHex(' '), QByteArray("02 05 00 f0 cc 01 00 68 02 05 80 d5"));
    QCOMPARE(writtenAtSettleTicks, QList<std::size_t>(10, 8));
    QCOMPARE(rig.form.Image1->pointCount(), 1);
    // 300 minus 180.
    QCOMPARE(rig.form.Image1->value(0), 120);
}

// Each point reads 150 plus its index, a ramp whose first 30 points clip to value 0. Column 0 is
// left out of the pixel check because the first point draws no line.
void TestRxScan::fullScan() {
    Rig rig([](std::int32_t khz) { return 150 + pointOf(khz); });
    rig.form.Button1->click();

    QCOMPARE(rig.form.Image1->pointCount(), ScanPoints);
    const QImage img = rig.form.Image1->image();
    for (int i = 0; i < ScanPoints; ++i) {
        const int v = ScanValue(static_cast<std::uint16_t>(150 + i));
        QCOMPARE(rig.form.Image1->value(i), v);
        if (i > 0) QCOMPARE(img.pixel(i, ScanRow(v)), ScanGraph::CurveColour);
    }
    const QList<std::int32_t> tuned = rig.sent(DeviceLink::CmdSetActiveFrequency);
    QCOMPARE(tuned.size(), ScanPoints);
    QCOMPARE(tuned.first(), 118000);
    QCOMPARE(tuned.last(), 136975);
    QCOMPARE(rig.sent(DeviceLink::CmdRequestStatus).size(), ScanPoints);
    QCOMPARE(rig.scanning.size(), ScanPoints + 1);
    QCOMPARE(rig.scanning.first(), QString("118.000"));
    QCOMPARE(rig.scanning.at(ScanPoints - 1), QString("136.975"));
    QCOMPARE(rig.form.Edit2->text(), QString());
    QVERIFY(!rig.form.scan().running());
    // The settle count ends at 0, so no settle time is left pending after the last point.
    QCOMPARE(rig.program.settle.value(), 0);
}

// The level repeats every 50 points from 200, so point 100 reads value 20. Cancelling there ends
// the scan after 101 points, 0 through 100.
void TestRxScan::cancelAtPoint100() {
    Rig rig([](std::int32_t khz) { return 200 + pointOf(khz) % 50; });
    rig.form.Button2->click(); // while idle: no effect on the next run
    rig.atPump = [&] {
        if (rig.measuring(100) && !rig.form.scan().cancelled()) rig.form.Button2->click();
    };
    rig.form.Button1->click();

    QCOMPARE(rig.form.Image1->pointCount(), 101);
    QCOMPARE(rig.form.Image1->value(100), 20 + 100 % 50);
    QCOMPARE(rig.sent(DeviceLink::CmdSetActiveFrequency).size(), 101);
    QCOMPARE(rig.sent(DeviceLink::CmdRequestStatus).size(), 101);
    QCOMPARE(rig.form.Edit2->text(), QString());
    const QImage img = rig.form.Image1->image();
    // Column 101 would hold the next point's segment; finding no curve pixel in it shows nothing
    // was drawn past the cancel.
    for (int y = 0; y < 250; ++y) QVERIFY(img.pixel(101, y) != ScanGraph::CurveColour);
}

// Pressing Run again at point 5 of a running scan must not restart it. The tune list holds 118000
// once, and the graph ends at the cancel on point 10 with 11 points.
void TestRxScan::secondRunRefused() {
    Rig rig([](std::int32_t) { return 250; });
    rig.atPump = [&] {
        if (rig.measuring(5)) rig.form.Button1->click();
        if (rig.measuring(10) && !rig.form.scan().cancelled()) rig.form.Button2->click();
    };
    rig.form.Button1->click();

    // One scan from 118.000 to the cancel, on one graph.
    const QList<std::int32_t> tuned = rig.sent(DeviceLink::CmdSetActiveFrequency);
    QCOMPARE(tuned.size(), 11);
    QCOMPARE(tuned.count(118000), 1);
    QCOMPARE(rig.form.Image1->pointCount(), 11);
    QVERIFY(!rig.form.scan().running());

    // Once it has ended, "Run" starts a fresh scan.
    rig.atPump = [&] {
        if (rig.measuring(2) && !rig.form.scan().cancelled()) rig.form.Button2->click();
    };
    rig.form.Button1->click();
    // The second scan starts on an empty graph: cancelled at point 2, it shows 3 points, not 14.
    QCOMPARE(rig.form.Image1->pointCount(), 3);
}

void TestRxScan::closingStopsScan_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "close";
    QTest::newRow("Escape") << "reject";
}

// Closing the window at point 100, by close() or by reject(), asks the question once. The stub
// answers yes, the scan stops after that point, and the window ends hidden.
void TestRxScan::closingStopsScan() {
    QFETCH(QString, how);
    Rig rig([](std::int32_t) { return 250; });
    QStringList asked; // asked first; Yes stops the scan
    rig.program.askQuestion = [&](const QString& q) {
        asked << q;
        return true;
    };
    rig.form.show();
    rig.atPump = [&] {
        // isVisible turns false once the window is closed, so the close is requested only once.
        if (rig.measuring(100) && rig.form.isVisible()) {
            if (how == "close")
                rig.form.close();
            else
                rig.form.reject();
        }
    };
    rig.form.Button1->click();

    QVERIFY(!rig.form.isVisible());
    QCOMPARE(asked, QStringList{"Stop the measurement?"});
    QVERIFY(!rig.form.scan().running());
    QCOMPARE(rig.form.Image1->pointCount(), 101);
    QCOMPARE(rig.sent(DeviceLink::CmdSetActiveFrequency).size(), 101);
    QCOMPARE(rig.form.Edit2->text(), QString());
}

// Per point the radio gets SetActiveFrequency and RequestStatus.
void TestRxScan::unansweredPoints_data() {
    QTest::addColumn<int>("answered"); // commands the radio answers; -1: all
    QTest::addColumn<QString>("end");  // "Scanning:" after the scan
    QTest::newRow("every point answered") << -1 << "";
    // Each point uses two answered commands. 2 × 759 + 1 answers points 0 to 758 plus the last
    // point's SetActiveFrequency, leaving only its status request unanswered. 2 × 748 answers
    // points 0 to 747, which leaves the last 12 of 760 points.
    QTest::newRow("the last status request unanswered") << 2 * 759 + 1 << "1 point without reply";
    QTest::newRow("silent for the last 12 points") << 2 * 748 << "12 points without reply";
}

void TestRxScan::unansweredPoints() {
    QFETCH(int, answered);
    QFETCH(QString, end);
    Rig rig([](std::int32_t) { return 300; });
    // stopAfter is the number of commands the simulator answers before it goes quiet; -1 answers
    // all of them.
    rig.loop.sim.faults.stopAfter = answered;
    rig.form.Button1->click();
    QCOMPARE(rig.form.Image1->pointCount(), ScanPoints); // drawn as they came
    QCOMPARE(rig.form.Edit2->text(), end);
    // The unanswered count equals the number that opens the end text, or 0 when every command was
    // answered.
    QCOMPARE(rig.form.scan().unanswered(), answered < 0 ? 0 : end.section(' ', 0, 0).toInt());
    // The next scan starts counting afresh.
    rig.loop.sim.faults.stopAfter = -1;
    // With every command answered, the second run ends with the text cleared.
    rig.form.Button1->click();
    QCOMPARE(rig.form.Edit2->text(), QString());
}

// set(10) starts the timer only because the count is above 0. After 35 ms of sleep, one
// processEvents must bring the count to 7 or lower, since a single late event takes off the three
// or more periods that have passed.
void TestRxScan::settleTimer() {
    // The real 10 ms timer: it runs only while the count is above 0, and a
    // late timer event counts every period that has passed.
    SettleCountdown settle;
    QVERIFY(!settle.timerActive());
    QElapsedTimer clock;
    clock.start();
    settle.set(10);
    QVERIFY(settle.timerActive());
    QThread::msleep(35); // a busy main thread
    QCoreApplication::processEvents();
    QVERIFY(settle.value() <= 7); // one event for at least three periods
    while (settle.value() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Ten periods of 10 ms cannot end sooner than 100 ms after the set.
    QVERIFY(clock.elapsed() >= 100);
    QVERIFY(!settle.timerActive());
    // Setting 0 on an idle countdown leaves the timer off.
    settle.set(0);
    QVERIFY(!settle.timerActive());
}

QTEST_MAIN(TestRxScan)
#include "tst_rxscan.moc"
