// COMM Tests window: sentence checksum and frequency characters, every
// button's bytes on the wire, "Done", and a port that is not available or
// a write that fails.

#include <QKeySequence>
#include <QPushButton>
#include <QTest>

#include "app/portsetup.h"
#include "core/program.h"
#include "service/commtestswindow.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    TForm10 form{program};
    QStringList messages;

    Rig() {
        // Collects every text the program shows as a message, so the tests can compare them
        // instead of a box appearing.
        program.showMessage = [this](const QString& text) { messages << text; };
    }
    QByteArray written() const {
        return QByteArray(reinterpret_cast<const char*>(loop.written.data()),
                          static_cast<qsizetype>(loop.written.size()));
    }
    // What was written, cut after every LF.
    QList<QByteArray> sentences() const {
        QList<QByteArray> out = written().split('\n');
        // Dropping the piece after the last LF means only LF-ended sentences come back; the loop
        // then restores the LF that split removed from each.
        out.removeLast(); // after the last LF
        for (QByteArray& s : out) s += '\n';
        return out;
    }
};

// A line whose writes fail (an adapter that stopped taking bytes).
struct FailingWrites : ITransport {
    // Reads give nothing, and every write reports failure with -1.
    int Read(std::uint8_t*, int) override { return 0; }
    int Write(const std::uint8_t*, int) override { return -1; }
};

} // namespace

class TestCommTests : public QObject {
    Q_OBJECT
  private slots:
    void frequencyChars_data();
    void frequencyChars();
    void checksum();
    void bufferHoldsFortyCharacters_data();
    void bufferHoldsFortyCharacters();
    void layout();
    void sentenceButtons_data();
    void sentenceButtons();
    void tst2Upload();
    void commandButtons_data();
    void commandButtons();
    void portUnavailable_data();
    void portUnavailable();
    void clickDuringCommandRunsAfterIt();
};

// The rows cover both ends of the band, a middle value and the top step. 120.010 is not on a step
// and gives the same characters as 120.000.
void TestCommTests::frequencyChars_data() {
    QTest::addColumn<int>("khz");
    QTest::addColumn<QByteArray>("chars");
    QTest::newRow("118.000") << 118000 << QByteArray("F0");
    QTest::newRow("136.000") << 136000 << QByteArray("X0");
    QTest::newRow("123.450") << 123450 << QByteArray("KB");
    QTest::newRow("135.975") << 135975 << QByteArray("WW");
    QTest::newRow("120.010, between steps") << 120010 << QByteArray("H0");
}

void TestCommTests::frequencyChars() {
    QFETCH(int, khz);
    QFETCH(QByteArray, chars);
    const auto c = FrequencyChars(khz);
    // Only the first two characters of the result are compared.
    QCOMPARE(QByteArray(c.data(), 2), chars);
}

// The checksum leaves out "$PMRRC", since the header alone sums to 0. finish() appends the sum as
// two characters, each nibble plus 0x30, so 0xC0 becomes "<0", followed by CR LF.
void TestCommTests::checksum() {
    QCOMPARE(SentenceChecksum("$PMRRC040TST1"), std::uint8_t(0xC0));
    QCOMPARE(SentenceChecksum("$PMRRC"), std::uint8_t(0));
    SentenceBuffer s;
    QCOMPARE(s.start("$PMRRC040TST1").finish().text(), std::string_view("$PMRRC040TST1<0\r\n"));
}

// The buffer holds 40 characters: the 6 of "$PMRRC" plus at most 34 of body. Whatever of the
// checksum, CR and LF does not fit is cut from the end.
void TestCommTests::bufferHoldsFortyCharacters_data() {
    QTest::addColumn<int>("bodyLength"); // characters after "$PMRRC"
    QTest::addColumn<int>("kept");       // of checksum, CR, LF
    QTest::newRow("fits") << 30 << 4;
    QTest::newRow("CR LF cut") << 32 << 2;
    QTest::newRow("second checksum character dropped") << 33 << 1;
    QTest::newRow("body too long") << 40 << 0;
}

void TestCommTests::bufferHoldsFortyCharacters() {
    QFETCH(int, bodyLength);
    QFETCH(int, kept);
    const std::string body(static_cast<std::size_t>(bodyLength), 'A'); // 'A' = 0x41
    SentenceBuffer s;
    s.start("$PMRRC").add(body).finish();
    // A 30-character body makes 36 plus 4, exactly 40. A 32-character body leaves room for the two
    // checksum characters only, 33 leaves room for one, and a 40-character body is cut to 34 with
    // nothing after it.
    const int bodyKept = std::min(bodyLength, 34);
    QCOMPARE(s.size(), 6 + bodyKept + kept);
    // Only the kept body characters are summed, wrapped to 8 bits: 30 times 0x41 is 1950, which
    // wraps to 0x9E and becomes "9>".
    const std::uint8_t sum = static_cast<std::uint8_t>(0x41 * bodyKept);
    const std::string tail{static_cast<char>((sum >> 4) + 0x30),
                           static_cast<char>((sum & 15) + 0x30), '\r', '\n'};
    QCOMPARE(s.text().substr(static_cast<std::size_t>(6 + bodyKept)),
             std::string_view(tail).substr(0, static_cast<std::size_t>(kept)));
}

void TestCommTests::layout() {
    Rig rig;
    QCOMPARE(rig.form.windowTitle(), QString("COMM Tests"));
    const QStringList captions{"Upload SL30/SL40 Frequency list TST1 (2 entries)",
                               "Upload SL30/SL40 Frequency list TST2 (20 entries)",
                               "Set active frequency using SL30 protocol to 124.800",
                               "Set active frequency using SL40 protocol to 136.450",
                               "Set standby frequency using SL30 protocol to 119.200",
                               "Set standby frequency using SL40 protocol to 120.500",
                               "Set active frequency using Halvar protocol to 127.375",
                               "Set standby frequency using Halvar protocol to 131.100",
                               "Flip active && standby",
                               "Volume up",
                               "Volume down",
                               "Squelch up",
                               "Squelch down"};
    const auto buttons = rig.form.findChildren<QPushButton*>();
    // The window has exactly 13 push buttons, named Button1 to Button13 and captioned in this
    // order.
    QCOMPARE(buttons.size(), 13);
    for (int i = 0; i < 13; ++i) {
        QPushButton* b = rig.form.findChild<QPushButton*>(QStringLiteral("Button%1").arg(i + 1));
        QVERIFY(b);
        QCOMPARE(b->text(), captions[i]);
        // Buttons 1 to 8 on the left, 9 to 13 on the right, top down.
        QCOMPARE(b->x() < rig.form.width() / 2, i < 8);
        // The first button of each column is skipped, because each column starts again at the top.
        if (i != 0 && i != 8) QVERIFY(b->y() > rig.form.buttons[i - 1]->y());
    }
    // "&&" is shown as one ampersand: no access key is made of it.
    QVERIFY(QKeySequence::mnemonic(rig.form.buttons[8]->text()).isEmpty());
}

// Each row lists every sentence the button writes, in order. Only the TST1 upload ends with a
// "Done" message.
void TestCommTests::sentenceButtons_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QList<QByteArray>>("sentences");
    QTest::addColumn<bool>("done");
    QTest::newRow("1 TST1") << 1
                            << QList<QByteArray>{"$PMRRC040TST1<0\r\n", "$PMRRC0500KB52\r\n",
                                                 "$PMRRC0504W=5=\r\n"}
                            << true;
    QTest::newRow("3 SL30 active") << 3 << QList<QByteArray>{"$PMRRV42LPN50\r\n"} << false;
    QTest::newRow("4 SL40 active") << 4 << QList<QByteArray>{"$PMRRC00XBN48\r\n"} << false;
    QTest::newRow("5 SL30 standby") << 5 << QList<QByteArray>{"$PMRRV29G8N38\r\n"} << false;
    QTest::newRow("6 SL40 standby") << 6 << QList<QByteArray>{"$PMRRC01HDN3;\r\n"} << false;
}

void TestCommTests::sentenceButtons() {
    QFETCH(int, button);
    QFETCH(QList<QByteArray>, sentences);
    QFETCH(bool, done);
    Rig rig;
    rig.form.buttons[button - 1]->click();
    QCOMPARE(rig.sentences(), sentences);
    // Sentences are written without waiting for any reply.
    QCOMPARE(rig.loop.pumps, 0L); // nothing awaited
    QCOMPARE(rig.messages, done ? QStringList{"Done"} : QStringList{});
    // The simulator accepted every sentence, so all of their checksums matched.
    QCOMPARE(rig.loop.sim.sentencesGood, std::uint64_t(sentences.size()));
    QCOMPARE(rig.loop.sim.sentencesBad, std::uint64_t(0));
}

void TestCommTests::tst2Upload() {
    Rig rig;
    rig.form.buttons[1]->click();
    const QList<QByteArray> s = rig.sentences();
    // The TST2 upload is one header sentence followed by 20 entry sentences.
    QCOMPARE(s.size(), 21);
    QCOMPARE(s[0], QByteArray("$PMRRC041TST2<2\r\n"));
    QCOMPARE(s[1 + 0], QByteArray("$PMRRC0510H03>\r\n"));
    QCOMPARE(s[1 + 1], QByteArray("$PMRRC0511H241\r\n"));
    QCOMPARE(s[1 + 15], QByteArray("$PMRRC051?HN6;\r\n"));
    QCOMPARE(s[1 + 16], QByteArray("$PMRRC0510HP5>\r\n"));
    for (int i = 0; i < 20; ++i) {
        // The index character counts up from 0x30 and wraps after 16, so entry 16 has the same
        // index as entry 0.
        QCOMPARE(s[1 + i].at(9), char(0x30 + i % 16)); // index character
        QCOMPARE(s[1 + i].at(11), char('0' + 2 * i));  // 120.000 .. 120.950
    }
    QCOMPARE(rig.messages, QStringList{"Done"});
}

// These buttons send binary frames and get an acknowledgement instead of writing sentences.
void TestCommTests::commandButtons_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("7 active 127.375") << 7 << QByteArray::fromHex("0205008ff101002a");
    QTest::newRow("8 standby 131.100") << 8 << QByteArray::fromHex("0205011c0002004a");
    QTest::newRow("9 flip") << 9 << QByteArray::fromHex("02051247");
    QTest::newRow("10 volume up") << 10 << QByteArray::fromHex("02050257");
    QTest::newRow("11 volume down") << 11 << QByteArray::fromHex("02050356");
    QTest::newRow("12 squelch up") << 12 << QByteArray::fromHex("02050550");
    QTest::newRow("13 squelch down") << 13 << QByteArray::fromHex("02050653");
}

void TestCommTests::commandButtons() {
    QFETCH(int, button);
    QFETCH(QByteArray, frame);
    Rig rig;
    rig.form.buttons[button - 1]->click();
    QCOMPARE(rig.written().toHex(' '), frame.toHex(' '));
    QVERIFY(rig.program.link.acknowledgeFlag());
    QVERIFY(rig.messages.isEmpty());

    // Unanswered, the command is tried three times, then given up silently.
    Rig silent;
    silent.loop.sim.faults.silent = true;
    silent.form.buttons[button - 1]->click();
    QCOMPARE(silent.written().toHex(' '), frame.repeated(3).toHex(' '));
    QCOMPARE(silent.loop.pumps, 30L);
    QVERIFY(silent.messages.isEmpty());
}

void TestCommTests::portUnavailable_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("writeFails"); // the port is open, its writes fail
    // Every button is tried with no port at all, and again with an open port whose writes fail.
    for (int b = 1; b <= 13; ++b) {
        QTest::addRow("Button%d, port not available", b) << b << false;
        QTest::addRow("Button%d, write fails", b) << b << true;
    }
}

void TestCommTests::portUnavailable() {
    QFETCH(int, button);
    QFETCH(bool, writeFails);
    Rig rig;
    FailingWrites failing;
    // failing is declared outside the if so that it is still alive while the click runs.
    if (writeFails)
        rig.program.link.setTransport(&failing);
    else
        rig.program.link.setPortAvailable(false);
    // Port index 2 is shown as port 3 in the message.
    rig.program.portIndex = 2;
    rig.form.buttons[button - 1]->click();
    QVERIFY(rig.loop.written.empty());
    // The port's own message, never "Done".
    QCOMPARE(rig.messages, QStringList{PortNotAvailableText(3)});
}

// Both clicks come during the first try of the flip command and run after it, in click order.
// Volume up gets its three silent tries, while the sentence is written once, since sentences wait
// for nothing.
void TestCommTests::clickDuringCommandRunsAfterIt() {
    Rig rig;
    rig.loop.sim.faults.silent = true;
    int pumps = 0;
    rig.loop.onPump = [&] {
        if (pumps++ == 0) {
            rig.form.buttons[9]->click(); // volume up
            rig.form.buttons[2]->click(); // a sentence
        }
    };
    rig.form.buttons[8]->click(); // flip
    QCOMPARE(rig.written().toHex(' '),
             (QByteArray::fromHex("02051247").repeated(3) +
              QByteArray::fromHex("02050257").repeated(3) + QByteArray("$PMRRV42LPN50\r\n"))
                 .toHex(' '));
}

QTEST_MAIN(TestCommTests)
#include "tst_commtests.moc"
