// The bootloader receiver: prompt detection, the programming request, the
// confirmation by the 10 ms timer, collecting replies, and the transfer
// scrambling.

#include <QtTest>

#include "firmware/bootloader.h"
#include "link/protocol.h"
#include "tests/support/faketransport.h"

using namespace corbel;

class TestBootloader : public QObject {
    Q_OBJECT
  private slots:
    // Each row feeds the bytes to a fresh session and names the state reached and whether the
    // programming request went out: 3 after the prompt "OK" CR, 4 once '#' follows it, 0 while
    // still waiting. "OOK" CR stays at 0, so a second O does not restart the match, and LF CR is
    // not taken for CR.
    void promptDetector_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("requestSent");

        QTest::newRow("nothing") << QByteArray() << 0 << false;
        QTest::newRow("prompt") << QByteArray("OK\r") << 3 << true;
        QTest::newRow("noise, then prompt") << QByteArray("xyOK\r") << 3 << true;
        QTest::newRow("OOK CR is no prompt") << QByteArray("OOK\r") << 0 << false;
        QTest::newRow("OK then O") << QByteArray("OKO") << 0 << false;
        QTest::newRow("OK LF CR") << QByteArray("OK\n\r") << 0 << false;
        // The explicit length of 12 is needed because the bytes hold a NUL, where a plain char
        // pointer would end the array. The second "OK" CR must not send the request again.
        QTest::newRow("other bytes keep waiting for #")
            << QByteArray("OK\rOK\r\x00\xFF\xAE\xB1zq", 12) << 3 << true;
        QTest::newRow("# seen") << QByteArray("OK\r#") << 4 << true;
        QTest::newRow("bytes after # ignored") << QByteArray("OK\r#\xAD"
                                                             "OK\r")
                                               << 4 << true;
        // Each of these bytes, arriving right after the prompt, sends the session back to 0, but
        // the request has already gone out by then.
        for (const char reset : {'\xAD', '\xAF', '\xB0', '\xB8', '\xE4'}) {
            QTest::addRow("0x%02X resets", static_cast<std::uint8_t>(reset))
                << QByteArray("OK\r") + QByteArray(1, reset) << 0 << true;
        }
    }
    void promptDetector() {
        QFETCH(QByteArray, received);
        QFETCH(int, state);
        QFETCH(bool, requestSent);

        test::FakeTransport line;
        DeviceLink link(&line);
        link.setPortAvailable(true);
        BootloaderSession s(link);
        // The cast keeps bytes such as 0xAD from being passed as negative values where char is
        // signed.
        for (const char c : received) s.receive(static_cast<std::uint8_t>(c));
        QCOMPARE(int(s.state), state);
        // The request goes out once, when the prompt's CR arrives.
        const QByteArray written(reinterpret_cast<const char*>(line.written.data()),
                                 static_cast<qsizetype>(line.written.size()));
        // The request is exactly two ESC bytes followed by "QZXV", written once or not at all.
        QCOMPARE(written, requestSent ? QByteArray("\x1B\x1BQZXV") : QByteArray());
    }

    // From state 4, the first tick confirms into state 5. arm(3) lets three ticks pass before
    // updateTimeout is set, with updateCountdown ending at 0; later ticks leave it set, and only a
    // new arm() clears it.
    void timerConfirmsAndCountsDown() {
        test::FakeTransport line;
        DeviceLink link(&line);
        BootloaderSession s(link);
        s.state = 4;
        s.arm(3);
        s.tick();
        QCOMPARE(int(s.state), 5);
        s.tick();
        QVERIFY(!s.updateTimeout);
        s.tick();
        QVERIFY(s.updateTimeout);
        QCOMPARE(int(s.updateCountdown), 0);
        s.tick(); // stays run out
        QVERIFY(s.updateTimeout);
        s.arm(1);
        QVERIFY(!s.updateTimeout);
    }

    // In state 6, only expectedCount bytes are stored, each at receiveIndex, which then moves on.
    // The third byte finds the count already at 0 and is dropped, so buffer[2] keeps its 0.
    void collectsOnlyTheExpectedBytes() {
        test::FakeTransport line;
        DeviceLink link(&line);
        BootloaderSession s(link);
        s.state = 6;
        s.receiveIndex = 0;
        s.expectedCount = 2;
        for (std::uint8_t b : {0x11, 0x22, 0x33}) s.receive(b);
        QCOMPARE(int(s.buffer[0]), 0x11);
        QCOMPARE(int(s.buffer[1]), 0x22);
        QCOMPARE(int(s.buffer[2]), 0x00);
        QCOMPARE(int(s.receiveIndex), 2);
        QCOMPARE(int(s.expectedCount), 0);

        // More than the buffer holds: nothing is written outside it.
        s.receiveIndex = BootloaderSession::BufferSize - 1;
        s.expectedCount = 5;
        for (int k = 0; k < 5; ++k) s.receive(0x44);
        QCOMPARE(int(s.buffer.back()), 0x44);
        QCOMPARE(int(s.expectedCount), 0);
    }

    // Each step XORs the byte with transferKey and swaps its nibbles. The expected keys 0x5B, 0xB6
    // and 0x6D each follow from the one before by a one-bit left rotation.
    void scrambleByte() {
        test::FakeTransport line;
        DeviceLink link(&line);
        BootloaderSession s(link);
        s.resetKey();
        // key 0x5B: 0x00 ^ 0x5B = 0x5B, nibbles swapped 0xB5; key becomes 0xB6.
        QCOMPARE(int(s.ScrambleByte(0x00)), 0xB5);
        QCOMPARE(int(s.transferKey), 0xB6);
        // key 0xB6: 0x12 ^ 0xB6 = 0xA4 -> 0x4A; key 0x6D.
        QCOMPARE(int(s.ScrambleByte(0x12)), 0x4A);
        QCOMPARE(int(s.transferKey), 0x6D);
        // Eight steps bring the key round again.
        for (int k = 0; k < 6; ++k) s.ScrambleByte(0);
        QCOMPARE(int(s.transferKey), 0x5B);
    }
};

QTEST_GUILESS_MAIN(TestBootloader)
#include "tst_bootloader.moc"
