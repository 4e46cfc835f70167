/*
 * Checks DeviceLink's byte-level protocol against a fake transport: the exact frames each command
 * writes, how many tries a waiting command makes, how the receive state machine restarts, skips
 * and completes frames, the online counter, screen capture and the bootloader path. A Rig drives
 * the link through its pump callback, which counts calls, delivers a queued reply once, hands
 * pending input to Comm1RxChar and then advances one Timer2Timer tick, so every wait runs out in
 * pump calls rather than real time. Tests read and preset private state through LinkTestAccess,
 * and table-driven slots pass commands as Op lambdas and bytes as Bytes.
 */
#include <QtTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "link/protocol.h"
#include "tests/support/faketransport.h"
#include "tests/support/linkaccess.h"

using namespace corbel;
using Bytes = std::vector<std::uint8_t>;
using Op = std::function<void(DeviceLink&)>;
// Both registrations let QTest::addColumn and QFETCH carry these types through the data tables.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Op)

namespace {

// A link on a fake line whose pump ticks the clock once: every wait ends
// after its 10 ticks without real time passing.
struct Rig {
    test::FakeTransport line;
    DeviceLink link{&line};
    int pumps = 0;
    std::vector<std::uint8_t> replyOnFirstPump; // delivered as one event
    std::vector<std::string> status;
    Rig() {
        link.setPortAvailable(true);
        link.onStatusText = [this](const char* t) { status.emplace_back(t); };
        // Order matters inside the pump: the queued reply is appended and decoded before the tick,
        // so a reply given on the first pump ends a wait before that pump's tick counts against
        // it.
        link.setPump([this] {
            ++pumps;
            if (!replyOnFirstPump.empty()) {
                line.input.insert(line.input.end(), replyOnFirstPump.begin(),
                                  replyOnFirstPump.end());
                replyOnFirstPump.clear();
            }
            if (!line.input.empty()) link.Comm1RxChar(static_cast<int>(line.input.size()));
            link.Timer2Timer();
        });
    }
    // Appends to the fake line and reports the whole pending count; Comm1RxChar takes its bytes
    // from line.input, which chunkLimits shows shrinking.
    void receive(const Bytes& bytes) {
        line.input.insert(line.input.end(), bytes.begin(), bytes.end());
        link.Comm1RxChar(static_cast<int>(line.input.size()));
    }
};

// No checksum byte is appended, yet frames built here are decoded; for example, frameOf(0x06, 1)
// gives 02 05 06 00, which sets acknowledgeFlag.
Bytes frameOf(std::uint8_t type, int bodySize, std::uint8_t fill = 0) {
    Bytes b{0x02, 0x05, type};
    b.insert(b.end(), static_cast<std::size_t>(bodySize), fill);
    return b;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT
  private slots:
    void frames_data();
    void frames();
    void waitingCommandTriesThreeTimes();
    void replyEndsWait_data();
    void replyEndsWait();
    void portNotAvailableWritesNothing();
    void splitStatusReply();
    void stateMachineEdges();
    void onlineAndOffline();
    void capture_data();
    void capture();
    void secondRequestRefused();
    void chunkLimits();
    void bootloaderRoad();
    void strayRepliesWaitIsBounded_data();
    void strayRepliesWaitIsBounded();
};

// After a retried command the wait for late replies ends on a quiet line,
// goes on while replies come, and is bounded even when a frame is cut short
// and the parser waits for the rest of it for ever.
void TestProtocol::strayRepliesWaitIsBounded_data() {
    QTest::addColumn<Bytes>("before"); // on the line when the wait starts
    QTest::addColumn<int>("pumps");
    const int window = DeviceLink::StrayQuietTicks;
    QTest::newRow("quiet line") << Bytes{} << window;
    // The ack arrives on the first pump and the quiet window starts again after it, so the count
    // is 1 + StrayQuietTicks.
    QTest::newRow("a late acknowledge") << frameOf(0x06, 1) << 1 + window; // a new window after it
    // Type 02 is a status reply needing 13 body bytes and only 0x11 follows, so the parser stays
    // mid-frame; the wait still ends, after exactly four windows.
    QTest::newRow("a frame cut short") << Bytes{0x02, 0x05, 0x02, 0x11} << 4 * window;
}

void TestProtocol::strayRepliesWaitIsBounded() {
    QFETCH(Bytes, before);
    QFETCH(int, pumps);
    Rig rig;
    // Without this flag DiscardStrayReplies returns without pumping, as the second call below
    // shows; acknowledgeFlag is preset so the test can see it cleared.
    LinkTestAccess::strayRepliesPossible(rig.link) = true;
    rig.replyOnFirstPump = before;
    LinkTestAccess::acknowledgeFlag(rig.link) = true;
    rig.link.DiscardStrayReplies();
    QCOMPARE(rig.pumps, pumps);
    QVERIFY(!rig.link.acknowledgeFlag()); // what came is dropped
    QVERIFY(!rig.link.strayRepliesPossible());
    rig.link.DiscardStrayReplies(); // nothing possible now: returns at once
    QCOMPARE(rig.pumps, pumps);
}

void TestProtocol::frames_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<Bytes>("expected");
    // rec is the 20-byte channel record; bytes 0..3 hold 118000 = 0x0001CCF0 little-endian, and
    // bytes 5..10 hold the name.
    std::array<std::uint8_t, 20> rec{};
    rec[0] = 0xF0;
    rec[1] = 0xCC;
    rec[2] = 0x01;
    rec[3] = 0x00; // 118000
    rec[4] = 3;
    const char* name = "TWR   ";
    std::copy(name, name + 6, rec.begin() + 5);
    rec[11] = 0;
    rec[18] = 0x77;
    rec[19] = 0x88; // reserved bytes are not sent
    QTest::newRow("RequestStatus")
        << Op([](DeviceLink& l) { l.RequestStatus(); }) << Bytes{0x02, 0x05, 0x80, 0xD5};
    QTest::newRow("SwapFrequencies")
        << Op([](DeviceLink& l) { l.SwapFrequencies(); }) << Bytes{0x02, 0x05, 0x12, 0x47};
    QTest::newRow("RequestScreen")
        << Op([](DeviceLink& l) { l.RequestScreen(); }) << Bytes{0x02, 0x05, 0x85, 0xD0};
    // Frequencies go out as 32-bit little-endian: F0 CC 01 00, with checksum 0x55^00^F0^CC^01^00 =
    // 0x68.
    QTest::newRow("SetActiveFrequency(118000)")
        << Op([](DeviceLink& l) { l.SetActiveFrequency(118000); })
        << Bytes{0x02, 0x05, 0x00, 0xF0, 0xCC, 0x01, 0x00, 0x68};
    QTest::newRow("SetStandbyFrequency(118000)")
        << Op([](DeviceLink& l) { l.SetStandbyFrequency(118000); })
        << Bytes{0x02, 0x05, 0x01, 0xF0, 0xCC, 0x01, 0x00, 0x69};
    // -3 is sent as the 32-bit two's complement FD FF FF FF.
    QTest::newRow("SetCpuFrequencyShift(-3)")
        << Op([](DeviceLink& l) { l.SetCpuFrequencyShift(-3); })
        << Bytes{0x02, 0x05, 0x81, 0xFD, 0xFF, 0xFF, 0xFF, 0xD6};
    // The value goes out little-endian in the given byte count; AdjustFrequencyCalibration(0x0101)
    // must produce this same frame.
    QTest::newRow("SendCommand(0x83,0x0101,2)")
        << Op([](DeviceLink& l) { l.SendCommand(0x83, 0x0101, 2); })
        << Bytes{0x02, 0x05, 0x83, 0x01, 0x01, 0xD6};
    QTest::newRow("AdjustFrequencyCalibration(0x0101)")
        << Op([](DeviceLink& l) { l.AdjustFrequencyCalibration(0x0101); })
        << Bytes{0x02, 0x05, 0x83, 0x01, 0x01, 0xD6};
    QTest::newRow("SendSecurity sends the low 16 bits")
        << Op([](DeviceLink& l) { l.SendSecurity(0x51234); })
        << Bytes{0x02, 0x05, 0x84, 0x34, 0x12, 0x55 ^ 0x84 ^ 0x34 ^ 0x12};
    QTest::newRow("SendCommand(0x02,0,0)")
        << Op([](DeviceLink& l) { l.SendCommand(0x02, 0, 0); }) << Bytes{0x02, 0x05, 0x02, 0x57};
    QTest::newRow("VolumeUp") << Op([](DeviceLink& l) { l.VolumeUp(); })
                              << Bytes{0x02, 0x05, 0x02, 0x57};
    QTest::newRow("VolumeDown") << Op([](DeviceLink& l) { l.VolumeDown(); })
                                << Bytes{0x02, 0x05, 0x03, 0x56};
    QTest::newRow("SquelchUp") << Op([](DeviceLink& l) { l.SquelchUp(); })
                               << Bytes{0x02, 0x05, 0x05, 0x50};
    QTest::newRow("SquelchDown") << Op([](DeviceLink& l) { l.SquelchDown(); })
                                 << Bytes{0x02, 0x05, 0x06, 0x53};
    QTest::newRow("AdjustVoltageCalibration(7)")
        << Op([](DeviceLink& l) { l.AdjustVoltageCalibration(7); })
        << Bytes{0x02, 0x05, 0x82, 0x07, 0x07, 0xD7};
    QTest::newRow("ReadChannel(5)")
        << Op([](DeviceLink& l) { l.ReadChannel(5); }) << Bytes{0x02, 0x05, 0x0A, 0x05, 0x5A};
    QTest::newRow("ReadChannel(261) sends the low byte")
        << Op([](DeviceLink& l) { l.ReadChannel(261); }) << Bytes{0x02, 0x05, 0x0A, 0x05, 0x5A};
    QTest::newRow("SetTransmit(3)")
        << Op([](DeviceLink& l) { l.SetTransmit(3); }) << Bytes{0x02, 0x05, 0x0B, 0x03, 0x5D};
    // The expected frame carries rec[0..3], the six name bytes, six zeros and then channel 42;
    // rec[4]'s 3 and the 0x77 0x88 bytes do not appear.
    Bytes wc{0x02, 0x05, 0x09, 0xF0, 0xCC, 0x01, 0x00, 'T', 'W', 'R',
             ' ',  ' ',  ' ',  0,    0,    0,    0,    0,   0,   42};
    // The checksum in every row is 0x55 XORed with each byte from the type onward; for example,
    // RequestStatus gives 0x55 ^ 0x80 = 0xD5.
    std::uint8_t sum = 0x55;
    for (std::size_t i = 2; i < wc.size(); ++i) sum ^= wc[i];
    wc.push_back(sum);
    QTest::newRow("WriteChannel(42)")
        << Op([rec](DeviceLink& l) { l.WriteChannel(42, rec); }) << wc;
}

// One try's frame, exactly; waiting operations send it three times when
// nobody answers.
void TestProtocol::frames() {
    QFETCH(Op, op);
    QFETCH(Bytes, expected);
    Rig rig;
    op(rig.link);
    const Bytes& w = rig.line.written;
    QVERIFY(!w.empty());
    // Only the first copy is compared byte for byte; later copies are checked only through the
    // length being a whole multiple.
    const Bytes first(w.begin(),
                      w.begin() + static_cast<long>(std::min(w.size(), expected.size())));
    QCOMPARE(first, expected);
    QVERIFY(w.size() % expected.size() == 0);
    const std::size_t copies = w.size() / expected.size();
    // SetTransmit (0x0B) and RequestScreen (0x85) write one frame; every other row waits for a
    // reply that never comes, so it writes three copies.
    const bool noWait = expected[2] == 0x0B || expected[2] == 0x85;
    QCOMPARE(copies, noWait ? std::size_t{1} : std::size_t{3});
}

void TestProtocol::waitingCommandTriesThreeTimes() {
    Rig rig;
    rig.link.RequestStatus();
    QCOMPARE(rig.pumps, 30); // 3 tries of 10 ticks
    QVERIFY(!rig.link.statusReplyFlag());

    Rig quiet;
    LinkTestAccess::acknowledgeFlag(quiet.link) = true;
    // SetTransmit neither pumps nor clears acknowledgeFlag, while RequestStatus clears a preset
    // reply flag, as portNotAvailableWritesNothing shows.
    quiet.link.SetTransmit(1);
    QCOMPARE(quiet.pumps, 0);
    QVERIFY(quiet.link.acknowledgeFlag()); // untouched
}

void TestProtocol::replyEndsWait_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<bool>("status");
    QTest::newRow("ack ends SwapFrequencies")
        << Op([](DeviceLink& l) { l.SwapFrequencies(); }) << frameOf(0x06, 1) << false;
    QTest::newRow("channel reply ends ReadChannel")
        << Op([](DeviceLink& l) { l.ReadChannel(1); }) << frameOf(0x01, 21) << false;
    QTest::newRow("ack ends ReadChannel too")
        << Op([](DeviceLink& l) { l.ReadChannel(1); }) << frameOf(0x06, 1) << false;
    QTest::newRow("status reply ends RequestStatus")
        << Op([](DeviceLink& l) { l.RequestStatus(); }) << frameOf(0x02, 13) << true;
}

void TestProtocol::replyEndsWait() {
    QFETCH(Op, op);
    QFETCH(Bytes, reply);
    QFETCH(bool, status);
    Rig rig;
    rig.replyOnFirstPump = reply;
    op(rig.link);
    // The reply is queued for the first pump, so a single pump ends the wait.
    QCOMPARE(rig.pumps, 1);
    QVERIFY(status ? rig.link.statusReplyFlag() : rig.link.acknowledgeFlag());
    // Only one try is written: 4 bytes, or 5 for ReadChannel (type 0x0A), which adds its channel
    // byte.
    QCOMPARE(rig.line.written.size(), std::size_t(rig.line.written[2] == 0x0A ? 5 : 4));
}

void TestProtocol::portNotAvailableWritesNothing() {
    Rig rig;
    rig.link.setPortAvailable(false);
    // With the port unavailable nothing is written, yet all three tries (30 pumps) still run and
    // this preset flag ends cleared.
    LinkTestAccess::statusReplyFlag(rig.link) = true;
    rig.link.RequestStatus();
    QVERIFY(rig.line.written.empty());
    QCOMPARE(rig.pumps, 30);
    QVERIFY(!rig.link.statusReplyFlag());
    rig.link.SendByte(0x1B);
    QVERIFY(rig.line.written.empty());
}

void TestProtocol::splitStatusReply() {
    Rig rig;
    // The split falls after 7 bytes: the start, the type and 4 of the 13 body bytes.
    // statusReplyBuffer holds the body from index 0, so [12] is its last byte.
    Bytes reply = frameOf(0x02, 13, 0xAB);
    rig.receive(Bytes(reply.begin(), reply.begin() + 7));
    QVERIFY(!rig.link.statusReplyFlag());
    rig.receive(Bytes(reply.begin() + 7, reply.end()));
    QVERIFY(rig.link.statusReplyFlag());
    QCOMPARE(rig.link.statusReplyBuffer()[12], std::uint8_t(0xAB));
    QCOMPARE(rig.link.rxState(), RxState::WaitStart);
}

void TestProtocol::stateMachineEdges() {
    { // 02 02 05: the second 0x02 restarts, so 05 and the body are lost
        Rig rig;
        rig.receive({0x02, 0x02, 0x05, 0x06, 0x11});
        QVERIFY(!rig.link.acknowledgeFlag());
        QCOMPARE(rig.link.rxState(), RxState::WaitStart);
    }
    { // unknown type bytes are skipped, the next known one is the type
        Rig rig;
        rig.receive({0x02, 0x05, 0x07, 0x06, 0xAA});
        QVERIFY(rig.link.acknowledgeFlag());
        QCOMPARE(rig.link.acknowledgeBuffer()[0], std::uint8_t(0xAA));
    }
    { // a frame cut short borrows the next frame's bytes
        Rig rig;
        Bytes cut{0x02, 0x05, 0x02, 1, 2, 3};
        Bytes next = frameOf(0x06, 1);
        cut.insert(cut.end(), next.begin(), next.end());
        // The status frame's 3 body bytes plus the ack's 4 bytes make 7 of 13, so the link is
        // still collecting and the ack is absorbed as body.
        rig.receive(cut);
        QVERIFY(!rig.link.statusReplyFlag());
        QCOMPARE(rig.link.rxState(), RxState::Collect);
        QVERIFY(!rig.link.acknowledgeFlag());
    }
}

void TestProtocol::onlineAndOffline() {
    Rig rig;
    // A broadcast with its 41 body bytes sets onlineCounter to 5 and reports online once.
    rig.receive(frameOf(0x00, 41));
    QCOMPARE(rig.status, std::vector<std::string>{"Device Online"});
    QCOMPARE(rig.link.onlineCounter(), std::uint8_t(5));
    // A broadcast while the counter is still up changes no text.
    for (int i = 0; i < 50; ++i) rig.link.Timer2Timer(); // two half-second periods
    // The counter drops by one per 25-tick period: 5 - 2 = 3.
    QCOMPARE(rig.link.onlineCounter(), std::uint8_t(3));
    rig.receive(frameOf(0x00, 41));
    QCOMPARE(rig.status.size(), std::size_t(1));
    QCOMPARE(rig.link.onlineCounter(), std::uint8_t(5));
    // Offline on the fifth period after the last broadcast, not before.
    for (int i = 0; i < 4 * 25; ++i) rig.link.Timer2Timer();
    // Four periods from the fresh 5 bring no status text; only the fifth period's 25 ticks below
    // report offline.
    QCOMPARE(rig.status.size(), std::size_t(1));
    for (int i = 0; i < 25; ++i) rig.link.Timer2Timer();
    QCOMPARE(rig.status.back(), std::string("Device Offline"));
    for (int i = 0; i < 100; ++i) rig.link.Timer2Timer();
    QCOMPARE(rig.status.size(), std::size_t(2)); // said once
}

// The screen reply: 4 dropped bytes, then 919 display bytes.
Bytes screenReply(std::uint8_t fill = 0x5C) {
    // 4 + 919 = 923 bytes; the tests expect the first four skipped and the rest stored at
    // captureBuffer[0..918].
    Bytes b{0xA0, 0xA1, 0xA2, 0xA3};
    b.insert(b.end(), 919, fill);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

void TestProtocol::capture_data() {
    QTest::addColumn<Bytes>("before");  // received before the request
    QTest::addColumn<Bytes>("tail");    // received in RequestScreen, before it asks
    QTest::addColumn<Bytes>("answer");  // received once it has asked, as one chunk
    QTest::addColumn<bool>("complete"); // all 923 bytes came
    QTest::addColumn<Bytes>("display"); // the first display bytes stored
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<bool>("acknowledged"); // a frame after the capture decoded

    // The broadcast is 44 bytes (3 + 41), split into a 20-byte head and a 24-byte tail; in the row
    // where it follows the request it fills 44 of the 923 bytes: 4 + 44 + 875.
    const Bytes broadcast = frameOf(0x00, 41, 0x33);
    const Bytes head(broadcast.begin(), broadcast.begin() + 20);
    const Bytes tail(broadcast.begin() + 20, broadcast.end());
    const Bytes ack{0x02, 0x05, 0x06, 0x85};
    QTest::newRow("between frames")
        << Bytes{} << Bytes{} << screenReply() << true << Bytes{0x5C, 0x5C} << false << false;
    // The rest of the broadcast completes the frame first, so it is decoded (onlineCounter 5) and
    // the screen starts only after it.
    QTest::newRow("broadcast under way: its tail first")
        << head << Bytes{} << cat({tail, screenReply()}) << true << Bytes{0x5C, 0x5C} << true
        << false;
    QTest::newRow("02 05 under way: the frame first")
        << Bytes{0x02, 0x05} << Bytes{}
        << cat({Bytes(broadcast.begin() + 2, broadcast.end()), screenReply()}) << true
        << Bytes{0x5C, 0x5C} << true << false;
    // A lone 0x02 before A0 starts no frame, so the capture begins at A0 as the first skipped
    // byte.
    QTest::newRow("lone 02: no frame, the screen from its first byte")
        << Bytes{0x02} << Bytes{} << screenReply() << true << Bytes{0x5C, 0x5C} << false << false;
    QTest::newRow("02 05 and no reply type: the screen from that byte")
        << Bytes{0x02, 0x05} << Bytes{} << screenReply() << true << Bytes{0x5C, 0x5C} << false
        << false;
    // Just after the port opened: the tail of a broadcast that was under
    // way, with no frame begun. Asked after the line fell quiet.
    QTest::newRow("tail of a broadcast after open")
        << Bytes{} << Bytes(tail.begin(), tail.end()) << screenReply() << true << Bytes{0x5C, 0x5C}
        << false << false;
    // Sent after the request reached the radio, a broadcast cannot be told
    // from the screen: the radio answers in order.
    QTest::newRow("broadcast after the request: taken as the screen")
        << Bytes{} << Bytes{}
        << cat({Bytes{0xA0, 0xA1, 0xA2, 0xA3}, Bytes(broadcast.begin(), broadcast.end()),
                Bytes(919 - broadcast.size(), 0x5C)})
        << true << Bytes{0x02, 0x05} << false << false;
    QTest::newRow("frames again after the 923 bytes")
        << Bytes{} << Bytes{} << cat({screenReply(), ack}) << true << Bytes{0x5C, 0x5C} << false
        << true;
    QTest::newRow("no reply: given up")
        << Bytes{} << Bytes{} << Bytes{} << false << Bytes{} << false << false;
    const Bytes screen = screenReply();
    // 500 of 923 bytes never complete the capture, so it times out just as with no reply.
    QTest::newRow("short reply: given up")
        << Bytes{} << Bytes{} << Bytes(screen.begin(), screen.begin() + 500) << false << Bytes{}
        << false << false;
}

void TestProtocol::capture() {
    QFETCH(Bytes, before);
    QFETCH(Bytes, tail);
    QFETCH(Bytes, answer);
    QFETCH(bool, complete);
    QFETCH(Bytes, display);
    QFETCH(bool, broadcast);
    QFETCH(bool, acknowledged);
    Rig rig;
    rig.receive(before);
    bool answered = false;
    // A non-empty tail is fed only on the first pump; the answer is fed once, on the first other
    // pump after the request has been written, so the answer never arrives before the request.
    rig.link.setPump([&] {
        ++rig.pumps;
        if (rig.pumps == 1 && !tail.empty()) {
            rig.receive(tail);
        } else if (!answered && !rig.line.written.empty()) {
            answered = true;
            rig.receive(answer);
        }
        rig.link.Timer2Timer();
    });
    const ScreenOutcome outcome = rig.link.RequestScreen();

    // In every row exactly one request frame goes out, even when a frame was under way.
    QCOMPARE(rig.line.written, (Bytes{0x02, 0x05, 0x85, 0xD0}));
    QCOMPARE(outcome, complete ? ScreenOutcome::Complete : ScreenOutcome::GivenUp);
    // Whatever the outcome, both capture flags end cleared.
    QVERIFY(!rig.link.captureFlag());
    QVERIFY(!rig.link.capturePending());
    if (complete) {
        // Ends as soon as the 923rd byte came; otherwise in the fourth
        // half-second period, 75 to 100 ticks after it asked.
        QVERIFY(rig.pumps < 10);
        // The index stops at 919 stored bytes and [919] stays zero, so no byte beyond the reply
        // lands in the buffer.
        QCOMPARE(rig.link.captureIndex(), std::uint16_t(919));
        QVERIFY(std::equal(display.begin(), display.end(), rig.link.captureBuffer().begin()));
        QCOMPARE(rig.link.captureBuffer()[918], std::uint8_t(0x5C));
        QCOMPARE(rig.link.captureBuffer()[919], std::uint8_t(0)); // never written
    } else {
        // The QuietTicks margin covers pumps spent on the quiet wait before the request goes out.
        QVERIFY(rig.pumps > 75 && rig.pumps <= 100 + DeviceLink::QuietTicks);
    }
    QCOMPARE(rig.link.onlineCounter(), std::uint8_t(broadcast ? 5 : 0));
    QCOMPARE(rig.link.acknowledgeFlag(), acknowledged);

    // Whatever the outcome, the line is back to frames: a broadcast that
    // comes next is decoded, not stored.
    LinkTestAccess::onlineCounter(rig.link) = 0;
    // onlineCounter was zeroed just above, so 5 here can only come from decoding this broadcast.
    rig.receive(frameOf(0x00, 41));
    QCOMPARE(rig.link.onlineCounter(), std::uint8_t(5));
    QCOMPARE(rig.link.rxState(), RxState::WaitStart);
}

void TestProtocol::secondRequestRefused() {
    // A second "Get" inside the wait would start the capture again mid-reply.
    Rig rig;
    const Bytes screen = screenReply();
    std::optional<ScreenOutcome> inner;
    int asked = 0; // pumps since the request went out
    rig.link.setPump([&] {
        if (!rig.line.written.empty()) ++asked;
        // On the first pump after asking, 400 bytes arrive and a nested RequestScreen runs inside
        // the wait; it must return Refused and write nothing. The other 523 bytes come on the next
        // pump.
        if (asked == 1) {
            rig.receive(Bytes(screen.begin(), screen.begin() + 400));
            inner = rig.link.RequestScreen();
        } else if (asked == 2) {
            rig.receive(Bytes(screen.begin() + 400, screen.end()));
        }
        rig.link.Timer2Timer();
    });
    QCOMPARE(rig.link.RequestScreen(), ScreenOutcome::Complete);
    QCOMPARE(inner, std::optional(ScreenOutcome::Refused));
    QCOMPARE(rig.line.written, (Bytes{0x02, 0x05, 0x85, 0xD0})); // one request
    // All 919 display bytes are fill, so the nested call did not restart the capture partway
    // through.
    QVERIFY(std::all_of(rig.link.captureBuffer().begin(), rig.link.captureBuffer().begin() + 919,
                        [](std::uint8_t b) { return b == 0x5C; }));
    // Once the first has ended, "Get" asks again.
    rig.link.setPump([&] { rig.link.Timer2Timer(); });
    // With a pump that only ticks, the new request is written and then times out.
    QCOMPARE(rig.link.RequestScreen(), ScreenOutcome::GivenUp);
    // Two 4-byte requests in total.
    QCOMPARE(rig.line.written.size(), std::size_t(8));
}

void TestProtocol::chunkLimits() {
    for (bool capture : {false, true}) {
        Rig rig;
        // Places the link mid-capture directly: 923 bytes to come and 4 to skip, as at the start
        // of a screen reply.
        if (capture) {
            LinkTestAccess::captureFlag(rig.link) = true;
            LinkTestAccess::captureRemaining(rig.link) = 923;
            LinkTestAccess::captureSkip(rig.link) = 4;
        }
        // In both frame and capture mode, one call takes 1000 bytes: 1500 leave 500, which the
        // next call empties.
        rig.line.input.assign(1500, 0x33);
        rig.link.Comm1RxChar(1500);
        QCOMPARE(rig.line.input.size(), std::size_t(500));
        rig.link.Comm1RxChar(500);
        QVERIFY(rig.line.input.empty());
    }
}

void TestProtocol::bootloaderRoad() {
    Rig rig;
    std::vector<std::uint8_t> seen;
    rig.link.bootloaderReceiver = [&](std::uint8_t b) { seen.push_back(b); };
    rig.link.setBootloaderMode(true);
    rig.line.input.assign(1500, 0x4F);
    rig.line.input[0] = 0x02;
    rig.line.input[1] = 0x05;
    rig.line.input[2] = 0x06;
    // In bootloader mode one call hands all 1500 bytes to bootloaderReceiver, past the 1000-byte
    // limit above, and the leading 02 05 06 is not decoded.
    rig.link.Comm1RxChar(1500);
    QCOMPARE(seen.size(), std::size_t(1500));
    QVERIFY(rig.line.input.empty());
    QCOMPARE(rig.link.rxState(), RxState::WaitStart); // frames untouched
    QVERIFY(!rig.link.acknowledgeFlag());
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
