#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include "core/linkclock.h"
#include "core/program.h"
#include "tests/support/faketransport.h"
#include "tests/support/linkaccess.h"

using namespace corbel;

namespace {

// The program's link on a fake line with its clock. The timer runs (so
// the clock may rest) but the test never lets the event loop fire it: each
// timeout is invoked by hand, and the milliseconds come from `ms`.
struct Rig {
    test::FakeTransport line;
    Program program;
    LinkClock clock{program, nullptr};
    DeviceLink& link = program.link;
    QTimer& timer = *clock.timer;
    std::int64_t ms = 1000;
    std::vector<std::string> status;
    Rig() {
        clock.nowMs = [this] { return ms; };
        link.setTransport(&line);
        link.setPortAvailable(true);
        link.onStatusText = [this](const char* t) { status.emplace_back(t); };
        link.setPump([] {});
        timer.start();
    }
    // The timer's timeout after the interval it runs with.
    void timeout() {
        ms += timer.interval();
        clock.timeout();
    }
    void receive(const std::vector<std::uint8_t>& bytes) {
        line.input.insert(line.input.end(), bytes.begin(), bytes.end());
        link.Comm1RxChar(static_cast<int>(line.input.size()));
    }
};

// A status broadcast: the radio is online for five periods after it.
const std::vector<std::uint8_t> Broadcast = [] {
    std::vector<std::uint8_t> b{0x02, 0x05, 0x00};
    b.resize(3 + DeviceLink::StatusBroadcastSize, 0);
    return b;
}();

} // namespace

class TestLinkClock : public QObject {
    Q_OBJECT
  private slots:
    void restsUntilDue_data();
    void restsUntilDue();
    void restCountsAsTickByTick();
    void somethingDueEndsTheRest_data();
    void somethingDueEndsTheRest();
    void stoppedTimerStaysStopped();
};

void TestLinkClock::restsUntilDue_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("interval");
    // Planned after tick 2; the half-second period ends with tick 25.
    QTest::newRow("quiet line: to the period's end") << "quiet" << 23 * 20;
    QTest::newRow("a wait counting down") << "wait" << 20;
    QTest::newRow("bytes just came") << "bytes" << 20;
    QTest::newRow("the period's last tick next") << "period" << 20;
}

void TestLinkClock::restsUntilDue() {
    QFETCH(QString, what);
    QFETCH(int, interval);
    Rig rig;
    rig.timeout(); // tick 1: the line has not been quiet long enough yet
    QCOMPARE(rig.timer.interval(), 20);
    if (what == "wait") LinkTestAccess::linkTimeout(rig.link) = 3;
    if (what == "bytes") rig.receive({0x55});
    if (what == "period") LinkTestAccess::tickCounter(rig.link) = 23;
    rig.timeout();
    QCOMPARE(rig.timer.interval(), interval);
    QVERIFY(rig.timer.isActive());
}

// A rest's one timeout leaves the link as the ticks it spans would, one by
// one: the radio goes offline at the same tick, the periods keep their count.
void TestLinkClock::restCountsAsTickByTick() {
    Rig rig;
    DeviceLink reference;
    std::vector<std::string> referenceStatus;
    reference.onStatusText = [&](const char* t) { referenceStatus.emplace_back(t); };
    test::FakeTransport line;
    reference.setTransport(&line);
    line.input = Broadcast;
    reference.Comm1RxChar(static_cast<int>(line.input.size()));
    rig.receive(Broadcast);
    int ticks = 0, timeouts = 0;
    while (ticks < 200) {
        const int spanned = rig.timer.interval() / LinkClock::TickMs;
        rig.timeout();
        ++timeouts;
        for (int i = 0; i < spanned; ++i) reference.Timer2Timer();
        ticks += spanned;
        QCOMPARE(LinkTestAccess::tickCounter(rig.link), LinkTestAccess::tickCounter(reference));
        QCOMPARE(LinkTestAccess::onlineCounter(rig.link), LinkTestAccess::onlineCounter(reference));
        QCOMPARE(LinkTestAccess::screenWaitCounter(rig.link),
                 LinkTestAccess::screenWaitCounter(reference));
        QCOMPARE(rig.status, referenceStatus);
    }
    QCOMPARE(rig.status, (std::vector<std::string>{"Device Online", "Device Offline"}));
    QVERIFY2(timeouts < 20, qPrintable(QString::number(timeouts))); // it did rest
}

void TestLinkClock::somethingDueEndsTheRest_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("a wait pumps") << "wait";
    QTest::newRow("bytes come") << "bytes";
    QTest::newRow("the line hangs up") << "wake";
}

void TestLinkClock::somethingDueEndsTheRest() {
    QFETCH(QString, what);
    Rig rig;
    rig.timeout();
    rig.timeout();
    QCOMPARE(rig.timer.interval(), 23 * 20);
    QVERIFY(rig.clock.resting());
    QVERIFY(rig.program.comm.handOverPerBurst());
    rig.ms += 130; // six and a half ticks into the rest
    if (what == "wait") {
        LinkTestAccess::linkTimeout(rig.link) = DeviceLink::TryTicks;
        rig.link.pump();
    } else if (what == "bytes") {
        rig.receive({0x02, 0x05});
    } else {
        rig.clock.wake();
    }
    QVERIFY(!rig.clock.resting());
    QCOMPARE(rig.timer.interval(), 20);
    QVERIFY(rig.timer.isActive());
    // The port hands bytes over per burst only while the clock rests.
    QVERIFY(!rig.program.comm.handOverPerBurst());
    // The six whole ticks that passed count, and a wait keeps its ticks.
    QCOMPARE(LinkTestAccess::tickCounter(rig.link), std::uint8_t(2 + 6));
    if (what == "wait") QCOMPARE(LinkTestAccess::linkTimeout(rig.link), DeviceLink::TryTicks);
    rig.timeout();
    QCOMPARE(LinkTestAccess::tickCounter(rig.link), std::uint8_t(2 + 7));
}

// A test or a window that stops the timer drives the ticks itself.
void TestLinkClock::stoppedTimerStaysStopped() {
    Rig rig;
    rig.timeout();
    rig.timeout();
    QVERIFY(rig.clock.resting());
    rig.timer.stop();
    LinkTestAccess::linkTimeout(rig.link) = DeviceLink::TryTicks;
    rig.link.pump();
    QVERIFY(!rig.timer.isActive());
    QCOMPARE(LinkTestAccess::tickCounter(rig.link),
             std::uint8_t(2)); // no ticks for a stopped clock
    rig.clock.timeout();       // by hand: one tick
    QCOMPARE(LinkTestAccess::tickCounter(rig.link), std::uint8_t(3));
    QCOMPARE(LinkTestAccess::linkTimeout(rig.link), std::uint8_t(DeviceLink::TryTicks - 1));
    QVERIFY(!rig.timer.isActive());
}

QTEST_GUILESS_MAIN(TestLinkClock)
#include "tst_linkclock.moc"
