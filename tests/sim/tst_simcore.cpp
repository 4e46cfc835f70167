// The simulator core driven in-process: frames in, bytes out.

#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/core.h"
#include "simbytes.h"

using corbel::sim::SimCore;
using namespace simtest;

// Lets Bytes serve as a column type in the data-driven tests.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The program's descrambler, written out independently of the simulator.
struct Scrambler {
    // Starting key; after each byte it rotates left by one bit.
    std::uint8_t key = 0x5B;
    // Each byte is XORed with the current key and has its two nibbles swapped, then the key
    // rotates. The tests run a fresh Scrambler over bytes in order, one call per byte.
    std::uint8_t operator()(std::uint8_t b) {
        const std::uint8_t x = b ^ key;
        key = static_cast<std::uint8_t>((key << 1) | (key >> 7));
        return static_cast<std::uint8_t>((x << 4) | (x >> 4));
    }
};

// High byte first, unlike le32 in simbytes.h; for example, 0x2100 gives 00 00 21 00.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A WritePage command as the program builds it.
Bytes pageCommand(std::uint32_t addr, const Bytes& plain, int sum1Error = 0, int sum2Error = 0) {
    // Layout: 'W', four address bytes high first, the data bytes passed in order through one
    // Scrambler, then two check bytes.
    Bytes w = Bytes{'W'} + be32(addr);
    Scrambler s;
    unsigned sum = 0;
    for (auto p : plain) {
        w.push_back(s(p));
        sum += p;
    }
    // The first check byte is the low byte of the plain-byte sum, and the second is the low byte
    // of 165 plus that sum. The error arguments shift one of them; for example, sum1Error 1 turns
    // a sum ending in 0x34 into 0x35.
    w.push_back(static_cast<std::uint8_t>(sum + sum1Error));
    w.push_back(static_cast<std::uint8_t>(165 + sum + sum2Error));
    return w;
}

// A repeatable, non-constant fill. For example, seed 3 puts 21 at index 0 and 52 at index 1.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + (i >> 3)) & 0xFF);
    return b;
}

// Before these bytes arrive, the bootloader answers neither frames nor 's'; after them it answers
// '#'.
const Bytes kProgrammingRequest{0x1B, 0x1B, 'Q', 'Z', 'X', 'V'};

// A core with its output collected.
struct Rig : CoreRig {
    // The "OK" prompt and the '#' stay in out until the next send clears it.
    void enterBootloader() {
        core.powerOnBootloader();
        send(kProgrammingRequest);
    }
};

// An unwritten channel as read back. It has the header with code 01 and the frequency bytes F0 CC
// 01 00, the same four as in the "SetActiveFrequency 118000" row. Then come two blank
// six-character names, each after a length byte 6, two zero bytes, and the channel index last.
Bytes defaultChannelReply(std::uint8_t index) {
    return Bytes{0x02, 0x05, 0x01, 0xF0, 0xCC, 0x01, 0x00, 6,   ' ', ' ', ' ', ' ',
                 ' ',  ' ',  6,    ' ',  ' ',  ' ',  ' ',  ' ', ' ', 0,   0,   index};
}

} // namespace

class TestSimCore : public QObject {
    Q_OBJECT
  private slots:
    void replies_data();
    void replies();
    void channelRoundTrip();
    void faults_data();
    void faults();
    void channelFaults();
    void garbageBeforeFrames();
    void broadcastAndScreen();

    void bootloaderEntry();
    void readMemoryIsScrambledForTheProgram();
    void writePage_data();
    void writePage();
    void writeOverUnerasedFlashIsCounted();
    void eraseSizes_data();
    void eraseSizes();
    void bootloaderFaults();
    void readTailForms();
    void stuckBit_data();
    void stuckBit();
};

void TestSimCore::replies_data() {
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<Bytes>("expected");
    // The five small ADC values and 0x0106 as replies() sets them, each two bytes low first
    // (0x0106 appears as 06 01), followed by statusExtra.
    const Bytes status{0x02, 0x05, 0x02, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0x06, 0x01, 0x77};
    QTest::newRow("RequestStatus") << frame(0x80) << status;
    // A command with a good check byte is acknowledged with 02 05 06 and the command's code.
    // SetTransmit gets no answer.
    QTest::newRow("SetActiveFrequency 118000")
        << Bytes{0x02, 0x05, 0x00, 0xF0, 0xCC, 0x01, 0x00, 0x68} << Bytes{0x02, 0x05, 0x06, 0x00};
    QTest::newRow("SetCpuFrequencyShift -3")
        << Bytes{0x02, 0x05, 0x81, 0xFD, 0xFF, 0xFF, 0xFF, 0xD6} << Bytes{0x02, 0x05, 0x06, 0x81};
    QTest::newRow("AdjustFrequencyCalibration")
        << Bytes{0x02, 0x05, 0x83, 0x01, 0x01, 0xD6} << Bytes{0x02, 0x05, 0x06, 0x83};
    QTest::newRow("VolumeUp") << Bytes{0x02, 0x05, 0x02, 0x57} << Bytes{0x02, 0x05, 0x06, 0x02};
    QTest::newRow("SwapFrequencies")
        << Bytes{0x02, 0x05, 0x12, 0x47} << Bytes{0x02, 0x05, 0x06, 0x12};
    QTest::newRow("SetTransmit: no answer") << Bytes{0x02, 0x05, 0x0B, 0x03, 0x5D} << Bytes{};
    QTest::newRow("ReadChannel 5") << Bytes{0x02, 0x05, 0x0A, 0x05, 0x5A} << defaultChannelReply(5);
    // The check byte should be 0x55 ^ 0x80 = 0xD5. D4 is off by one, so the frame is dropped
    // without a reply.
    QTest::newRow("bad checksum ignored") << Bytes{0x02, 0x05, 0x80, 0xD4} << Bytes{};
    QTest::newRow("leading garbage and a doubled start")
        << Bytes{0xFF, 0x00, 0x05, 0x02, 0x02, 0x05, 0x80, 0xD5} << status;
    // 02 05 02 looks like VolumeUp with a bad sum; the real frame starts inside it.
    QTest::newRow("frame found inside a broken one")
        << Bytes{0x02, 0x05, 0x02, 0x05, 0x80, 0xD5} << status;
    // 07 is not a command code, so the three bytes are passed over and the status request after
    // them is answered.
    QTest::newRow("unknown code skipped") << Bytes{0x02, 0x05, 0x07} + frame(0x80) << status;
    // A '$' sentence gets no reply. A frame after it, or one cutting into a sentence that never
    // ended, is still answered.
    QTest::newRow("sentence accepted silently")
        << text("$PMRRV29G8N38\r\n") + frame(0x80) << status;
    QTest::newRow("frame cuts a broken sentence") << text("$PMRRC00") + frame(0x80) << status;
}

void TestSimCore::replies() {
    QFETCH(Bytes, in);
    QFETCH(Bytes, expected);
    // Every input is fed both in one call and one byte per call, so the parser must keep its place
    // across receive calls.
    for (bool split : {false, true}) {
        Rig rig;
        rig.core.adc = {1, 2, 3, 4, 5, 0x0106};
        rig.core.statusExtra = 0x77;
        const Bytes out = split ? rig.sendByteByByte(in) : rig.send(in);
        QCOMPARE(out, expected);
    }
}

void TestSimCore::channelRoundTrip() {
    Rig rig;
    // WriteChannel 5: 118000, "TWR   ", "ATIS  ", index 5
    Bytes payload{0xF0, 0xCC, 0x01, 0x00};
    // Frequency 118000 in four bytes low first, two six-character names, then the channel index 5.
    payload = payload + text("TWR   ") + text("ATIS  ") + Bytes{5};
    QCOMPARE(rig.send(frame(0x09, payload)), (Bytes{0x02, 0x05, 0x06, 0x09}));
    QCOMPARE(rig.lines.back(), std::string("WriteChannel 5 118000 'TWR   ' 'ATIS  '"));
    // Stored form: the frequency, each name after a length byte 6, then two zero bytes, 20 bytes
    // in all.
    const Bytes record =
        Bytes{0xF0, 0xCC, 0x01, 0x00, 6} + text("TWR   ") + Bytes{6} + text("ATIS  ") + Bytes{0, 0};
    QCOMPARE(Bytes(rig.core.channels[5].begin(), rig.core.channels[5].end()), record);

    // Odd values set directly come back as they are.
    rig.core.channels[7] = {0x14, 0x17, 0x02, 0x00, 6,   0x00, 'A', 'B', 'C',  'D',
                            'E',  6,    'A',  'T',  'I', 'S',  ' ', ' ', 0x11, 0x22};
    // Channel 7 holds values WriteChannel would not store, such as a zero inside a name and
    // non-zero tail bytes; the read must return them unchanged.
    const Bytes reply = rig.send(frame(0x0A, {7}));
    // 24 bytes: three header bytes, the 20 stored bytes as they are, and the index in the last
    // byte.
    QCOMPARE(reply.size(), std::size_t(24));
    QCOMPARE(Bytes(reply.begin() + 3, reply.begin() + 23),
             Bytes(rig.core.channels[7].begin(), rig.core.channels[7].end()));
    QCOMPARE(reply[23], std::uint8_t(7));
}

void TestSimCore::faults_data() {
    QTest::addColumn<int>("dropEvery");
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<QList<int>>("answered"); // which of six RequestStatus get a reply
    // dropEvery n drops every nth reply, counting from one: with 2, requests 0, 2 and 4 are
    // answered; with 3, requests 2 and 5 are dropped. stopAfter n answers only the first n, and -1
    // never stops.
    QTest::newRow("no fault") << 0 << -1 << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("drop every 2nd") << 2 << -1 << QList<int>{0, 2, 4};
    QTest::newRow("drop every 3rd") << 3 << -1 << QList<int>{0, 1, 3, 4};
    QTest::newRow("stop after 4") << 0 << 4 << QList<int>{0, 1, 2, 3};
    QTest::newRow("stop after 0") << 0 << 0 << QList<int>{};
}

void TestSimCore::faults() {
    QFETCH(int, dropEvery);
    QFETCH(int, stopAfter);
    QFETCH(QList<int>, answered);
    Rig rig;
    rig.core.faults.dropEvery = dropEvery;
    rig.core.faults.stopAfter = stopAfter;
    QList<int> got;
    for (int i = 0; i < 6; ++i)
        if (!rig.send(frame(0x80)).empty()) got << i;
    QCOMPARE(got, answered);
    // Dropped or not, all six commands are counted as received.
    QCOMPARE(rig.core.commandsReceived, std::uint64_t(6));
}

void TestSimCore::channelFaults() {
    Rig rig;
    // Writes and reads of channel 40 go unanswered and the write is not stored, while channel 39
    // and other commands work as usual.
    rig.core.faults.stopAtChannel = 40;
    Bytes payload = Bytes{0x10, 0xCD, 0x01, 0x00} + text("ABCDEF") + text("GHIJKL");
    QCOMPARE(rig.send(frame(0x09, payload + Bytes{39})), (Bytes{0x02, 0x05, 0x06, 0x09}));
    QVERIFY(rig.send(frame(0x09, payload + Bytes{40})).empty());
    QCOMPARE(rig.core.channels[39][5], std::uint8_t('A'));
    QCOMPARE(rig.core.channels[40][5], std::uint8_t(' ')); // not stored either
    QCOMPARE(rig.send(frame(0x0A, {39})).size(), std::size_t(24));
    QVERIFY(rig.send(frame(0x0A, {40})).empty());
    QCOMPARE(rig.send(frame(0x80)).size(), std::size_t(16)); // other commands unaffected

    rig.core.faults.stopAtChannel = -1;
    // With this flag, a ReadChannel is answered with a plain acknowledge for code 0A instead of
    // the channel record.
    rig.core.faults.ackInsteadOfChannel = true;
    QCOMPARE(rig.send(frame(0x0A, {3})), (Bytes{0x02, 0x05, 0x06, 0x0A}));
}

void TestSimCore::garbageBeforeFrames() {
    Rig rig;
    // 300 bytes go out ahead of the reply, none of them 02, so nothing in them could pass for a
    // frame start. The acknowledge closes the 304 bytes.
    rig.core.faults.garbage = 300;
    const Bytes out = rig.send(frame(0x02));
    QCOMPARE(out.size(), std::size_t(304));
    QVERIFY(std::find(out.begin(), out.begin() + 300, 0x02) == out.begin() + 300);
    QCOMPARE(Bytes(out.end() - 4, out.end()), (Bytes{0x02, 0x05, 0x06, 0x02}));
}

void TestSimCore::broadcastAndScreen() {
    Rig rig;
    // A broadcast is 44 bytes and starts like a set-frequency frame, with 02 05 00.
    rig.core.sendBroadcast();
    QCOMPARE(rig.out.size(), std::size_t(44));
    QCOMPARE(Bytes(rig.out.begin(), rig.out.begin() + 3), (Bytes{0x02, 0x05, 0x00}));

    // The screen request 85 returns 923 bytes.
    const Bytes screen = rig.send(frame(0x85));
    QCOMPARE(screen.size(), std::size_t(923));
    QCOMPARE(screen[4], std::uint8_t(0xFF)); // left edge of the frame drawn on the display

    // Silent suppresses broadcasts and replies alike. In the bootloader, a broadcast is not sent
    // even without that fault.
    rig.core.faults.silent = true;
    rig.out.clear();
    rig.core.sendBroadcast();
    QVERIFY(rig.out.empty());
    QVERIFY(rig.send(frame(0x80)).empty());

    rig.core.faults.silent = false;
    rig.core.powerOnBootloader();
    rig.out.clear();
    rig.core.sendBroadcast();
    QVERIFY(rig.out.empty());
}

void TestSimCore::bootloaderEntry() {
    Rig rig;
    rig.core.powerOnBootloader();
    // Power-on in the bootloader sends "OK" and a CR at once.
    QCOMPARE(rig.out, (Bytes{'O', 'K', 0x0D}));
    QVERIFY(rig.send(frame(0x80)).empty()); // no frames in the bootloader
    QVERIFY(rig.send({'s'}).empty());       // nothing before the programming request
    // An extra leading escape before the request still gets the '#'.
    QCOMPARE(rig.send(Bytes{0x1B} + kProgrammingRequest), Bytes{'#'});
    // 's' is answered with the four chipId bytes, so changing chipId changes the answer.
    QCOMPARE(rig.send({'s'}), (Bytes{0x40, 0xA1, 0xB2, 0x1F}));
    rig.core.chipId = {0x40, 0xA1, 0xB3, 0x00};
    QCOMPARE(rig.send({'s'}), (Bytes{0x40, 0xA1, 0xB3, 0x00}));

    // Powering on normally brings frame replies back, shown by the 16-byte status.
    rig.core.powerOnNormal();
    QCOMPARE(rig.send(frame(0x80)).size(), std::size_t(16));
}

void TestSimCore::readMemoryIsScrambledForTheProgram() {
    Rig rig;
    rig.enterBootloader();
    // The default application shows its name and version.
    Bytes reply = rig.send(Bytes{'R'} + be32(0x1000));
    QCOMPARE(reply.size(), std::size_t(256));
    Scrambler s;
    // Only the first 128 bytes of a read are scrambled, so only they are run through the
    // Scrambler.
    for (int i = 0; i < 128; ++i) reply[i] = s(reply[i]);
    // The default application holds a length 5 and its name at offset 4, and a length 6 and its
    // version at offset 10.
    QCOMPARE(reply[4], std::uint8_t(5));
    QCOMPARE(Bytes(reply.begin() + 5, reply.begin() + 10), text("CORBL"));
    QCOMPARE(reply[10], std::uint8_t(6));
    QCOMPARE(Bytes(reply.begin() + 11, reply.begin() + 17), text("0.0.00"));

    // Every byte of a patterned block: first half scrambled, second half plain.
    const Bytes plain = pattern(256, 3);
    // The flash is written directly, bypassing the bootloader, so the read is checked against
    // known bytes.
    std::copy(plain.begin(), plain.end(), rig.core.flash.begin() + 0x5300);
    reply = rig.send(Bytes{'R'} + be32(0x5300));
    QVERIFY(Bytes(reply.begin(), reply.begin() + 128) != Bytes(plain.begin(), plain.begin() + 128));
    Scrambler s2;
    for (int i = 0; i < 128; ++i) reply[i] = s2(reply[i]);
    QCOMPARE(reply, plain);

    // Past the end of the flash reads as erased.
    reply = rig.send(Bytes{'R'} + be32(0x1FF80));
    // A read at 0x1FF80 covers the last 128 bytes of the 0x20000-byte flash and 128 bytes beyond
    // it; those beyond read as 0xFF.
    QCOMPARE(Bytes(reply.begin() + 128, reply.end()), Bytes(128, 0xFF));
}

void TestSimCore::writePage_data() {
    QTest::addColumn<int>("sum1Error");
    QTest::addColumn<int>("sum2Error");
    QTest::addColumn<bool>("refuseBadSum");
    QTest::addColumn<bool>("written");
    // Either wrong check byte makes the core answer '!' and leave the page erased, unless
    // refuseBadSum is off, in which case the page is stored anyway.
    QTest::newRow("good sums") << 0 << 0 << true << true;
    QTest::newRow("first sum wrong") << 1 << 0 << true << false;
    QTest::newRow("second sum wrong") << 0 << -1 << true << false;
    QTest::newRow("wrong sum, not refused") << 1 << 0 << false << true;
}

void TestSimCore::writePage() {
    QFETCH(int, sum1Error);
    QFETCH(int, sum2Error);
    QFETCH(bool, refuseBadSum);
    QFETCH(bool, written);
    Rig rig;
    rig.core.faults.refuseBadSum = refuseBadSum;
    rig.enterBootloader();
    // Erases sector 2, 0x2000 to 0x3000, so the write at 0x2100 is onto erased flash and
    // writesOverUnerased stays 0.
    QCOMPARE(rig.send({'E', 2}), Bytes{0x0D});
    const Bytes plain = pattern(256, 9);
    const Bytes reply = rig.send(pageCommand(0x2100, plain, sum1Error, sum2Error));
    QCOMPARE(reply, written ? Bytes{0x0D} : Bytes{'!'});
    const Bytes stored(rig.core.flash.begin() + 0x2100, rig.core.flash.begin() + 0x2200);
    QCOMPARE(stored, written ? plain : Bytes(256, 0xFF));
    QCOMPARE(rig.core.pagesWritten, std::uint64_t(written ? 1 : 0));
    QCOMPARE(rig.core.writesOverUnerased, std::uint64_t(0));
}

void TestSimCore::writeOverUnerasedFlashIsCounted() {
    Rig rig;
    // An old application in every page: nothing is erased to begin with.
    for (std::size_t a = 0x1000; a < 0x20000; a += 256)
        QVERIFY(!std::all_of(rig.core.flash.begin() + a, rig.core.flash.begin() + a + 256,
                             [](std::uint8_t b) { return b == 0xFF; }));
    // Every page from 0x1000 to the end holds at least one byte that is not 0xFF, and sector 1
    // names the default application.
    QCOMPARE(rig.core.applicationInFlash(), std::string("CORBL 0.0.00"));
    rig.enterBootloader();
    // Written over the old application without an erase, a page is the AND of both.
    const Bytes old(rig.core.flash.begin() + 0x7300, rig.core.flash.begin() + 0x7400);
    const Bytes plain = pattern(256, 5);
    QCOMPARE(rig.send(pageCommand(0x7300, plain)), Bytes{0x0D});
    // Flash can only clear bits, so each byte ends as the AND of the old and the new byte.
    for (int i = 0; i < 256; ++i)
        QCOMPARE(rig.core.flash[0x7300 + i], std::uint8_t(old[i] & plain[i]));
    // Sector 1 holds the default application; writing it without an erase
    // is noticed and leaves the flash as real flash would (bits only cleared).
    QCOMPARE(rig.send(pageCommand(0x1000, Bytes(256, 0x0F))), Bytes{0x0D});
    // Both writes, at 0x7300 and at 0x1000, went onto unerased flash.
    QCOMPARE(rig.core.writesOverUnerased, std::uint64_t(2));
    // Offset 4 held the name length 5, and 5 & 0x0F keeps it at 5.
    QCOMPARE(rig.core.flash[0x1000 + 4], std::uint8_t(5 & 0x0F));
    // Writes into the bootloader's own sector are refused.
    QCOMPARE(rig.send(pageCommand(0x0F00, Bytes(256, 0))), Bytes{'!'});
    // The page at 0x0F00, below sector 1, is refused with '!', and its first byte keeps the value
    // it held instead of the zeros sent.
    QCOMPARE(rig.core.flash[0x0F00], std::uint8_t((0xF00 * 7 + 3) & 0xFF));

    // Erased and written, sector 1 holds what was flashed last.
    QCOMPARE(rig.send({'E', 1}), Bytes{0x0D});
    // A new head: four bytes, then a length 5 and a name, then a length 6 and a version.
    // applicationInFlash and the log line both read it back as "SAMPL 1.2.04".
    const Bytes head = Bytes{0x0C, 0x94, 0x30, 0x10, 5} + text("SAMPL") + Bytes{6} + text("1.2.04");
    QCOMPARE(rig.send(pageCommand(0x1000, head + Bytes(256 - head.size(), 0x00))), Bytes{0x0D});
    QCOMPARE(rig.core.applicationInFlash(), std::string("SAMPL 1.2.04"));
    QCOMPARE(rig.lines.back(), std::string("WritePage 0x00001000  (application now SAMPL 1.2.04)"));
}

void TestSimCore::eraseSizes_data() {
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("begin");
    QTest::addColumn<int>("end");
    // Sectors 1 to 15 are 0x1000 bytes each, starting at n × 0x1000. Sectors 16 and 17 are 0x8000
    // bytes each. Sectors 0 and 18 are refused with '!'.
    QTest::newRow("1") << 1 << 0x1000 << 0x2000;
    QTest::newRow("15") << 15 << 0xF000 << 0x10000;
    QTest::newRow("16") << 16 << 0x10000 << 0x18000;
    QTest::newRow("17") << 17 << 0x18000 << 0x20000;
    QTest::newRow("0 refused") << 0 << 0 << 0;
    QTest::newRow("18 refused") << 18 << 0 << 0;
}

void TestSimCore::eraseSizes() {
    QFETCH(int, sector);
    QFETCH(int, begin);
    QFETCH(int, end);
    Rig rig;
    rig.enterBootloader();
    // All flash is set to 0 first, so the erased range shows as 0xFF and any byte erased outside
    // it is caught.
    std::fill(rig.core.flash.begin(), rig.core.flash.end(), 0x00);
    QCOMPARE(rig.send({'E', static_cast<std::uint8_t>(sector)}),
             Bytes{std::uint8_t(begin < end ? 0x0D : '!')});
    for (int a = 0; a < 0x20000; ++a) {
        const std::uint8_t want = a >= begin && a < end ? 0xFF : 0x00;
        // Stops at the first wrong address, shown in hex.
        if (rig.core.flash[a] != want) QFAIL(qPrintable(QString("flash at 0x%1").arg(a, 0, 16)));
    }
    QCOMPARE(rig.core.sectorsErased, std::uint64_t(begin < end ? 1 : 0));
}

void TestSimCore::bootloaderFaults() {
    {
        Rig rig;
        // With bootSilent, the prompt still goes out, but nothing after it is answered.
        rig.core.faults.bootSilent = true;
        rig.core.powerOnBootloader();
        QCOMPARE(rig.out, (Bytes{'O', 'K', 0x0D})); // the prompt still goes out
        QVERIFY(rig.send(kProgrammingRequest).empty());
        QVERIFY(rig.send({'s'}).empty());
        QVERIFY(rig.send(Bytes{'R'} + be32(0x1000)).empty());
    }
    {
        Rig rig;
        // The page write counted as 1 from 0, the second one here, gets no CR. The check of
        // pagesWritten expects 2 of the 3 writes.
        rig.core.faults.noCrAtPage = 1;
        rig.enterBootloader();
        rig.send({'E', 3});
        QCOMPARE(rig.send(pageCommand(0x3000, pattern(256, 1))), Bytes{0x0D});
        QVERIFY(rig.send(pageCommand(0x3100, pattern(256, 2))).empty());
        QCOMPARE(rig.send(pageCommand(0x3200, pattern(256, 3))), Bytes{0x0D});
        QCOMPARE(rig.core.pagesWritten, std::uint64_t(2));
    }
    {
        Rig rig;
        // The core still answers reads, but not 's'.
        rig.core.faults.noIdentifyAnswer = true;
        rig.enterBootloader();
        QCOMPARE(rig.send(Bytes{'R'} + be32(0x1000)).size(), std::size_t(256));
        QVERIFY(rig.send({'s'}).empty());
    }
}

// The second half of a read: as stored, or scrambled on with the key
// running on from byte 128; unanswered at one address on request.
void TestSimCore::readTailForms() {
    Rig rig;
    // The second half is scrambled too, with the key running on from byte 128, so one Scrambler
    // run over all 256 bytes returns the plain page.
    rig.core.faults.readTailScrambled = true;
    // The read of 0x5400 goes unanswered, and pagesRead is expected to count only the answered
    // read.
    rig.core.faults.noReadAnswerAt = 0x5400;
    rig.enterBootloader();
    const Bytes plain = pattern(256, 4);
    std::copy(plain.begin(), plain.end(), rig.core.flash.begin() + 0x5300);
    Bytes reply = rig.send(Bytes{'R'} + be32(0x5300));
    QCOMPARE(Bytes(reply.begin() + 128, reply.end()) == Bytes(plain.begin() + 128, plain.end()),
             false);
    Scrambler s;
    for (auto& b : reply) b = s(b);
    QCOMPARE(reply, plain);
    QVERIFY(rig.send(Bytes{'R'} + be32(0x5400)).empty());
    QCOMPARE(rig.core.pagesRead, std::uint64_t(1));
}

// A page that does not take its write keeps one bit it should clear; the
// CR comes all the same. Once: the next write after an erase takes.
void TestSimCore::stuckBit_data() {
    QTest::addColumn<bool>("always");
    QTest::newRow("once") << false;
    QTest::newRow("for ever") << true;
}

void TestSimCore::stuckBit() {
    QFETCH(bool, always);
    Rig rig;
    // Page 0x3100 keeps bit 0 of byte 1; page 0x3000, in the same sector, is unaffected.
    rig.core.faults.stuckBitPage = 0x3100;
    rig.core.faults.stuckBitAlways = always;
    rig.enterBootloader();
    // Byte 1 is 0xF0, whose bit 0 the write must clear; when that bit sticks, the byte reads 0xF1.
    const Bytes plain = Bytes{0xFF, 0xF0} + pattern(254, 6);
    for (int round = 0; round < 3; ++round) {
        // Each round erases sector 3 first, so the stuck bit is the only difference between what
        // is stored and the plain bytes.
        QCOMPARE(rig.send({'E', 3}), Bytes{0x0D});
        QCOMPARE(rig.send(pageCommand(0x3000, pattern(256, 1))), Bytes{0x0D}); // not this one
        QCOMPARE(rig.send(pageCommand(0x3100, plain)), Bytes{0x0D});
        const Bytes stored(rig.core.flash.begin() + 0x3100, rig.core.flash.begin() + 0x3200);
        Bytes want = plain;
        if (round == 0 || always) want[1] = 0xF1; // the lowest bit byte 1 clears
        QCOMPARE(stored, want);
        QCOMPARE(Bytes(rig.core.flash.begin() + 0x3000, rig.core.flash.begin() + 0x3100),
                 pattern(256, 1));
    }
    // With "once", only the first round sticks; with "always", all three do.
    QCOMPARE(rig.core.stuckBitWrites, std::uint64_t(always ? 3 : 1));
    // Three erases of sector 3, one per round.
    QCOMPARE(rig.core.sectorErases[3], 3u);
    // Once is once per power-on.
    rig.enterBootloader();
    // The new bootloader power-on re-arms "once", so this write sticks again.
    rig.send({'E', 3});
    rig.send(pageCommand(0x3100, plain));
    QCOMPARE(rig.core.flash[0x3101], std::uint8_t(0xF1));
}

QTEST_GUILESS_MAIN(TestSimCore)
#include "tst_simcore.moc"
