// The simulator's radio model as the service tools see it: supply and its
// calibration lock, receiver level against frequency and CPU shift, the
// transmitter's watchdog, SL30/SL40 sentences and the screen picture.

#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core.h"
#include "simbytes.h"

using corbel::sim::SimCore;
using namespace simtest;

// Registers Bytes with Qt's meta-type system, which QTest::addColumn<Bytes> and QFETCH need for
// the sentence and fault tables below.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Adds two helpers to CoreRig: a search of the log lines it collects, and a read of one word from
// the status answer.
struct Rig : CoreRig {
    // True if any collected log line contains the given text, so tests can check a message without
    // matching the whole line.
    bool logged(const QString& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return QString::fromStdString(l).contains(part);
        });
    }
    // Asks for status (command 0x80) and returns a channel's word, read little-endian from byte 3
    // + 2 * channel. The tests use channel 0 for receiver level, 1 for supply and 3 for forward
    // power. A reply that is not 16 bytes gives 0xDEAD, so a later comparison fails instead of
    // reading past the end.
    std::uint16_t statusWord(int channel) {
        const Bytes r = send(frame(0x80));
        if (r.size() != 16) return 0xDEAD;
        return static_cast<std::uint16_t>(r[3 + 2 * channel] | (r[4 + 2 * channel] << 8));
    }
};

// The four-byte acknowledgement that echoes the command code in its last byte.
Bytes ack(std::uint8_t code) {
    return {0x02, 0x05, 0x06, code};
}

// The voltage window's text for a supply word.
QString voltageText(unsigned w) {
    // Scales the word to hundredths of a volt with integer division, then inserts the decimal
    // point two digits from the right. Example: 389 * 1000 / 282 = 1379, giving "13.79V"; 390
    // gives 1382, "13.82V".
    QString n = QString::number(w * 1000u / 282u);
    while (n.size() < 3) n.prepend('0');
    // Zero-padding to three digits keeps the point in place for small words: 10 gives 35, so "035"
    // becomes "0.35V".
    return n.insert(n.size() - 2, '.') + "V";
}

// An SL30/SL40 sentence with its checksum and CR LF, built as the program does.
Bytes sentence(const std::string& prefixAndBody) {
    // The sum covers only the characters from index 6 on, skipping the six-character prefix.
    unsigned sum = 0;
    for (std::size_t i = 6; i < prefixAndBody.size(); ++i)
        sum += static_cast<unsigned char>(prefixAndBody[i]);
    std::string s = prefixAndBody;
    // Two checksum characters: 0x30 plus the high nibble, then 0x30 plus the low nibble of the
    // sum's low byte. For "$PMRRC99ABC" the sum of "99ABC" is 312 = 0x138, giving '3' then '8'.
    s += static_cast<char>(0x30 + ((sum >> 4) & 0x0F));
    s += static_cast<char>(0x30 + (sum & 0x0F));
    s += "\r\n";
    return Bytes(s.begin(), s.end());
}

// Two frequency characters: whole MHz minus 48, then 48 plus the 25 kHz step within the MHz. For
// 124800 these are 76 and 80. For 137000 they are 89 and 48, which the sentence table expects to
// be refused.
std::string freqChars(int kHz) {
    return {static_cast<char>(kHz / 1000 - 48), static_cast<char>(48 + (kHz % 1000) / 25)};
}

// Display pixel of a screen answer (4 leading bytes, then 8 rows of 115).
bool dark(const Bytes& screen, int x, int y) {
    // Each byte holds a column of 8 pixels, least significant bit on top. For x = 9, y = 6 this
    // reads byte 4 + 9 = 13, bit 6.
    return (screen[4 + static_cast<std::size_t>((y / 8) * 115 + x)] >> (y % 8)) & 1;
}

// Limits a derived value to 0..249. The scan tests treat a value reaching 249 as cut off at the
// top.
int clampV(int v) {
    return std::clamp(v, 0, 249);
}

} // namespace

class TestSimRadio : public QObject {
    Q_OBJECT
  private slots:
    void calibration_data();
    void calibration();
    void levelFollowsFrequencyAndShift();
    void scanDrawsPeaksOverTheNoise();
    void shiftTableBestStepVaries();
    void watchdog_data();
    void watchdog();
    void watchdogDeadline();
    void sentences_data();
    void sentences();
    void sentenceLists();
    void screenBar_data();
    void screenBar();
    void screenShowsFrequencyAndTransmitter();
    void faultsOnNewCommands_data();
    void faultsOnNewCommands();
};

// Each row lists calibration steps from a fresh core and gives the supply text, the frequency trim
// and the number of refused steps expected afterwards.
void TestSimRadio::calibration_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("voltage");
    QTest::addColumn<int>("frequencyTrim");
    QTest::addColumn<int>("refused");
    QTest::newRow("fresh: about 13.8 V") << QStringList{} << "13.79V" << 0 << 0;
    QTest::newRow("locked: increase") << QStringList{"up"} << "13.79V" << 0 << 1;
    QTest::newRow("locked: set 12.00V") << QStringList{"12V"} << "13.79V" << 0 << 1;
    QTest::newRow("locked: frequency up") << QStringList{"fup"} << "13.79V" << 0 << 1;
    QTest::newRow("unlocked: increase") << QStringList{"code", "up"} << "13.82V" << 0 << 0;
    QTest::newRow("unlocked: decrease twice")
        << QStringList{"code", "down", "down"} << "13.72V" << 0 << 0;
    // 338 is the word nearest 12.00 V; the window truncates it to 11.98V.
    QTest::newRow("unlocked: set 12.00V")
        << QStringList{"code", "up", "up", "12V"} << "11.98V" << 0 << 0;
    // Frequency trim moves +1, +1, -1, +1, so it ends at 2 while the supply stays at its power-on
    // value.
    QTest::newRow("unlocked: frequency")
        << QStringList{"code", "fup", "fup", "fdown", "fup"} << "13.79V" << 2 << 0;
    QTest::newRow("unlocked: frequency centre")
        << QStringList{"code", "fdown", "fcentre"} << "13.79V" << 0 << 0;
    // The same two code bytes in the opposite order do not unlock, so the next step is refused.
    QTest::newRow("wrong code") << QStringList{"bad code", "up"} << "13.79V" << 0 << 1;
    QTest::newRow("wrong code locks again")
        << QStringList{"code", "up", "bad code", "up"} << "13.82V" << 0 << 1;
    // Supply steps carry their action byte twice; unequal bytes are refused even when unlocked.
    QTest::newRow("step bytes differ") << QStringList{"code", "odd"} << "13.79V" << 0 << 1;
    QTest::newRow("power cycle locks again")
        << QStringList{"code", "power", "up"} << "13.79V" << 0 << 1;
}

// Steps are looked up by name and sent in order on a fresh rig. "power" instead calls
// powerOnNormal, which the table expects to lock calibration again.
void TestSimRadio::calibration() {
    QFETCH(QStringList, steps);
    QFETCH(QString, voltage);
    QFETCH(int, frequencyTrim);
    QFETCH(int, refused);
    Rig rig;
    const QMap<QString, Bytes> frames{
        {"code", frame(0x84, {0x39, 0x6C})}, {"bad code", frame(0x84, {0x6C, 0x39})},
        {"up", frame(0x82, {0, 0})},         {"down", frame(0x82, {1, 1})},
        {"12V", frame(0x82, {2, 2})},        {"odd", frame(0x82, {0, 1})},
        {"fdown", frame(0x83, {0, 0})},      {"fup", frame(0x83, {1, 1})},
        {"fcentre", frame(0x83, {2, 2})}};
    for (const QString& step : steps) {
        if (step == "power") {
            rig.core.powerOnNormal();
            continue;
        }
        const Bytes f = frames.value(step);
        // Every frame gets its acknowledgement, so refusal can only be seen in the counter, the
        // log and the values that did not change.
        QCOMPARE(rig.send(f), ack(f[2])); // acknowledged whether applied or not
    }
    QCOMPARE(voltageText(rig.statusWord(1)), voltage);
    QCOMPARE(rig.core.frequencyCal, frequencyTrim);
    QCOMPARE(rig.core.calibrationRefused, std::uint64_t(refused));
    // A "(not applied:" log line must appear exactly when some step was refused.
    QCOMPARE(rig.logged("(not applied:"), refused > 0);
}

void TestSimRadio::levelFollowsFrequencyAndShift() {
    Rig rig;
    // Command 0x00 sets the frequency and 0x81 the CPU shift, both as little-endian 32-bit values.
    // Each is acknowledged.
    QCOMPARE(rig.send(frame(0x00, le32(124800))), ack(0x00));
    QCOMPARE(rig.send(frame(0x81, le32(-2))), ack(0x81));
    // The reported level must equal the model's own function for the same frequency and shift.
    QCOMPARE(int(rig.statusWord(0)), SimCore::receiverLevel(124800, -2));
    const std::uint16_t onStation = rig.statusWord(0);
    rig.send(frame(0x00, le32(126000)));
    // Moving off station must lower the level by more than 100.
    QVERIFY(rig.statusWord(0) + 100 < onStation);
    // The spur: every step away from the quiet one raises the level.
    const int quiet = SimCore::quietShift(126000);
    rig.send(frame(0x81, le32(quiet)));
    const std::uint16_t atQuiet = rig.statusWord(0);
    // Any neighbour of the quiet shift will do. 3 is taken as the top of the range, so its
    // neighbour is 2; any other shift uses the next one up.
    rig.send(frame(0x81, le32(quiet == 3 ? 2 : quiet + 1)));
    QVERIFY(rig.statusWord(0) > atQuiet);
    // The same model twice gives the same numbers.
    Rig other;
    other.send(frame(0x00, le32(126000)));
    other.send(frame(0x81, le32(quiet)));
    QCOMPARE(other.statusWord(0), atQuiet);
}

// Rebuilds the scan's 760 points at 25 kHz steps (118000 + 25 * 759 = 136975), offset by 180 and
// clamped. It checks that at least five peaks cross 120, that the median lies between 0 and 70,
// and that nothing reaches the clamp.
void TestSimRadio::scanDrawsPeaksOverTheNoise() {
    // The RX scan's points: 118.000 to 136.975 MHz, shift left at 0.
    std::vector<int> v;
    v.reserve(760);
    for (int i = 0; i < 760; ++i)
        v.push_back(clampV(SimCore::receiverLevel(118000 + 25 * i, 0) - 180));
    int peaks = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] >= 120 && v[i - 1] < 120) ++peaks;
    QVERIFY2(peaks >= 5, qPrintable(QString("%1 peaks").arg(peaks)));
    std::vector<int> sorted = v;
    // Partial sorting puts the median at index 380 without sorting the whole vector.
    std::nth_element(sorted.begin(), sorted.begin() + 380, sorted.end());
    QVERIFY(sorted[380] > 0 && sorted[380] < 70); // the noise floor lies low but off the bottom
    QVERIFY(*std::max_element(v.begin(), v.end()) < 249); // peaks are not cut off
}

// Each of the 1160 rows tries shifts -3..3, with 160 taken off and clamped. It picks the first
// strictly lowest value, requires the best shift to change from one row to the next, and requires
// all seven shifts to win somewhere.
void TestSimRadio::shiftTableBestStepVaries() {
    // The shift table's rows: 108.000 to 136.975 MHz, steps -3 to 3, best
    // = first strictly lowest.
    QSet<int> seen;
    int previous = 99;
    for (int r = 0; r < 1160; ++r) {
        const int f = 108000 + 25 * r;
        // bestValue starts above any clamped value, so the first k always sets best. The starting
        // best of 3 is never kept.
        int best = 3, bestValue = 250;
        for (int k = 0; k < 7; ++k) {
            const int v = clampV(SimCore::receiverLevel(f, k - 3) - 160);
            QVERIFY(v > 0);
            if (v < bestValue) {
                bestValue = v;
                best = k;
            }
        }
        QVERIFY2(bestValue < 249, qPrintable(QString::number(f)));
        // previous starts at 99, outside -3..3, so the first row cannot fail this check.
        QVERIFY2(best - 3 != previous, qPrintable(QString::number(f)));
        previous = best - 3;
        seen << previous;
    }
    QCOMPARE(seen.size(), 7);
}

// Times are in milliseconds of simulated time, starting from 0.
void TestSimRadio::watchdog_data() {
    QTest::addColumn<QList<int>>("keys"); // times of SetTransmit 3
    QTest::addColumn<int>("unkeyAt");     // time of SetTransmit 0 (-1: none)
    QTest::addColumn<int>("end");         // time looked at
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<int>("watchdogReleases");
    QTest::addColumn<QString>("lastTxLine");
    QTest::newRow("held by fresh commands")
        << QList<int>{0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700} << -1 << 3000 << true
        << 0 << "TX keyed at 0.000 s on 118.000";
    QTest::newRow("just under 1 s")
        << QList<int>{0} << -1 << 999 << true << 0 << "TX keyed at 0.000 s on 118.000";
    QTest::newRow("1 s without one")
        << QList<int>{0} << -1 << 1000 << false << 1
        << "TX released at 1.000 s (watchdog: no SetTransmit 3 for 1 s)";
    QTest::newRow("counts from the last key")
        << QList<int>{0, 700} << -1 << 1699 << true << 0 << "TX keyed at 0.000 s on 118.000";
    // The last key is at 700, so the watchdog release is logged at 1.700 s even though time is
    // advanced straight to 5000.
    QTest::newRow("released at its due time, not when looked")
        << QList<int>{0, 700} << -1 << 5000 << false << 1
        << "TX released at 1.700 s (watchdog: no SetTransmit 3 for 1 s)";
    QTest::newRow("SetTransmit 0")
        << QList<int>{0} << 400 << 3000 << false << 0 << "TX released at 0.400 s (SetTransmit 0)";
    QTest::newRow("keyed again after the watchdog")
        << QList<int>{0, 1500} << -1 << 2000 << true << 1 << "TX keyed at 1.500 s on 118.000";
}

// Replays key and unkey commands at their times on a fresh rig, then advances to the end time. It
// checks the key state, the watchdog count, the clock and the last "TX " log line.
void TestSimRadio::watchdog() {
    QFETCH(QList<int>, keys);
    QFETCH(int, unkeyAt);
    QFETCH(int, end);
    QFETCH(bool, keyed);
    QFETCH(int, watchdogReleases);
    QFETCH(QString, lastTxLine);
    Rig rig;
    QList<QPair<int, std::uint8_t>> events;
    for (int t : keys) events.append({t, 3});
    if (unkeyAt >= 0) events.append({unkeyAt, 0});
    // Keys are appended before the unkey, so a stable sort keeps a key first when both fall on the
    // same millisecond. Sorting also keeps each advance non-negative.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, value] : events) {
        // advance takes a relative duration, so the gap from the current simulated time is passed.
        rig.core.advance(static_cast<std::uint64_t>(t) - rig.core.nowMs());
        // SetTransmit (0x0B) gets no reply, unlike the acknowledged commands.
        QVERIFY(rig.send(frame(0x0B, {value})).empty()); // never answered
    }
    rig.core.advance(static_cast<std::uint64_t>(end) - rig.core.nowMs());
    QCOMPARE(rig.core.transmit == SimCore::kKey, keyed);
    QCOMPARE(rig.core.txWatchdogReleases, std::uint64_t(watchdogReleases));
    QCOMPARE(rig.core.nowMs(), std::uint64_t(end));
    QString last;
    for (const std::string& l : rig.lines)
        if (l.rfind("TX ", 0) == 0) last = QString::fromStdString(l);
    QCOMPARE(last, lastTxLine);
    // Forward power shows while keyed.
    QCOMPARE(rig.statusWord(3) > 0, keyed);
}

// msUntilDue is -1 with nothing pending; otherwise it is the time left before the watchdog
// release. Each new key restarts it at 1000.
void TestSimRadio::watchdogDeadline() {
    Rig rig;
    QCOMPARE(rig.core.msUntilDue(), std::int64_t(-1));
    rig.send(frame(0x0B, {3}));
    QCOMPARE(rig.core.msUntilDue(), std::int64_t(1000));
    rig.core.advance(300);
    QCOMPARE(rig.core.msUntilDue(), std::int64_t(700));
    rig.send(frame(0x0B, {3}));
    QCOMPARE(rig.core.msUntilDue(), std::int64_t(1000));
    rig.core.advance(1000);
    // After exactly 1000 ms without a key the release has happened, and nothing is pending again.
    QCOMPARE(rig.core.msUntilDue(), std::int64_t(-1));
}

// Columns: bytes sent, exact reply, good and bad sentence counts, active and standby kHz
// afterwards, and text that some log line must contain.
void TestSimRadio::sentences_data() {
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("bad");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("standby");
    QTest::addColumn<QString>("logged");
    const int a0 = 118000, s0 = 121500; // the radio's own frequencies at power-on
    // The communication test window's sentences, as they stand.
    QTest::newRow("SL30 set active") << text("$PMRRV42LPN50\r\n") << Bytes{} << 1 << 0 << 124800
                                     << s0 << "SL30 set active 124.800 (N)";
    QTest::newRow("SL40 set active") << text("$PMRRC00XBN48\r\n") << Bytes{} << 1 << 0 << 136450
                                     << s0 << "SL40 set active 136.450 (N)";
    QTest::newRow("SL30 set standby") << text("$PMRRV29G8N38\r\n") << Bytes{} << 1 << 0 << a0
                                      << 119200 << "SL30 set standby 119.200 (N)";
    QTest::newRow("SL40 set standby") << text("$PMRRC01HDN3;\r\n") << Bytes{} << 1 << 0 << a0
                                      << 120500 << "SL40 set standby 120.500 (N)";
    QTest::newRow("list header") << text("$PMRRC040TST1<0\r\n") << Bytes{} << 1 << 0 << a0 << s0
                                 << "SL40 list 0 header 'TST1'";
    QTest::newRow("list entry") << text("$PMRRC0504W=5=\r\n") << Bytes{} << 1 << 0 << a0 << s0
                                << "SL40 list 0 entry 4 135.325";
    // Rows ending in frame(0x12) expect active and standby exchanged from what the sentence alone
    // leaves. Both frames are acknowledged around the sentence.
    QTest::newRow("between frames")
        << frame(0x02) + text("$PMRRV42LPN50\r\n") + frame(0x12) << ack(0x02) + ack(0x12) << 1 << 0
        << s0 << 124800 << "SL30 set active 124.800";
    QTest::newRow("not understood, still good")
        << sentence("$PMRRC99ABC") << Bytes{} << 1 << 0 << a0 << s0 << "(not understood)";
    QTest::newRow("bad checksum") << text("$PMRRV42LPN51\r\n") << Bytes{} << 0 << 1 << a0 << s0
                                  << "bad checksum '51', expected '50'";
    QTest::newRow("LF without CR")
        << text("$PMRRV42LPN50\n") << Bytes{} << 0 << 1 << a0 << s0 << "no CR LF";
    QTest::newRow("not SL30/SL40")
        << text("$GPRMC,A*00\r\n") << Bytes{} << 0 << 1 << a0 << s0 << "not an SL30/SL40 sentence";
    QTest::newRow("frequency above the band")
        << sentence("$PMRRV42" + freqChars(137000) + "N") << Bytes{} << 0 << 1 << a0 << s0
        << "bad frequency characters";
    // A frame arriving before the sentence's CR LF makes the partial sentence bad. The frame
    // itself is still acknowledged.
    QTest::newRow("cut short by a frame") << text("$PMRRV42LP") + frame(0x12) << ack(0x12) << 0 << 1
                                          << s0 << a0 << "cut short by a frame";
}

// Each row runs twice on fresh rigs, once in one write and once byte by byte, with the same
// expectations. The parser must not depend on how the bytes arrive.
void TestSimRadio::sentences() {
    QFETCH(Bytes, in);
    QFETCH(Bytes, reply);
    QFETCH(int, good);
    QFETCH(int, bad);
    QFETCH(int, active);
    QFETCH(int, standby);
    QFETCH(QString, logged);
    for (bool split : {false, true}) {
        Rig rig;
        QCOMPARE(split ? rig.sendByteByByte(in) : rig.send(in), reply);
        QCOMPARE(rig.core.sentencesGood, std::uint64_t(good));
        QCOMPARE(rig.core.sentencesBad, std::uint64_t(bad));
        QCOMPARE(rig.core.activeKHz, active);
        QCOMPARE(rig.core.standbyKHz, standby);
        // On failure, the last log line (or "no log") is shown as the message.
        QVERIFY2(rig.logged(logged), rig.lines.empty() ? "no log" : rig.lines.back().c_str());
    }
}

// Loads two lists by sentence and checks their entries. Entries never sent read 0, a repeated
// index overwrites its slot, and a new header clears its list.
void TestSimRadio::sentenceLists() {
    Rig rig;
    // TST1 as the window sends it.
    rig.send(text("$PMRRC040TST1<0\r\n$PMRRC0500KB52\r\n$PMRRC0504W=5=\r\n"));
    QCOMPARE(rig.core.lists[0].name, std::string("TST1"));
    QCOMPARE(rig.core.lists[0].entries[0], 123450);
    QCOMPARE(rig.core.lists[0].entries[4], 135325);
    QCOMPARE(rig.core.lists[0].entries[1], 0);

    // TST2: 20 entries whose index characters run '0' to '?' and then '0'
    // to '3' again, so the last four replace the first four.
    std::vector<Bytes> tst2{sentence("$PMRRC041TST2")};
    // Twenty entries 50 kHz apart; index characters wrap after 16, so entries 16..19 reuse slots
    // 0..3.
    for (int i = 0; i < 20; ++i)
        tst2.push_back(sentence("$PMRRC051" + std::string(1, char(0x30 + i % 16)) +
                                freqChars(120000 + 50 * i)));
    // The sentences built here must match literal text, which checks the sentence helper against
    // known checksums.
    QCOMPARE(tst2[0], text("$PMRRC041TST2<2\r\n"));
    QCOMPARE(tst2[1], text("$PMRRC0510H03>\r\n"));
    QCOMPARE(tst2[2], text("$PMRRC0511H241\r\n"));
    QCOMPARE(tst2[16], text("$PMRRC051?HN6;\r\n"));
    QCOMPARE(tst2[17], text("$PMRRC0510HP5>\r\n"));
    for (const Bytes& s : tst2) rig.send(s);
    // Three good sentences from TST1, plus TST2's header and its 20 entries.
    QCOMPARE(rig.core.sentencesGood, std::uint64_t(3 + 21));
    QCOMPARE(rig.core.sentencesBad, std::uint64_t(0));
    QCOMPARE(rig.core.lists[1].name, std::string("TST2"));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(rig.core.lists[1].entries[i], 120000 + 50 * (i < 4 ? i + 16 : i));
    QVERIFY(rig.logged("SL40 list 1 entry 0 120.800  (replaces 120.000)"));
    QCOMPARE(rig.core.lists[0].entries[0], 123450); // the other list is untouched

    // A new header starts its list afresh.
    rig.send(text("$PMRRC040TST1<0\r\n"));
    QCOMPARE(rig.core.lists[0].entries[0], 0);
}

// Level 180 leaves the bar empty and 429 fills all 104 pixels. The half row fits a linear scale:
// (304 - 180) * 104 / 249 truncates to 51.
void TestSimRadio::screenBar_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("width"); // dark pixels inside the bar's frame
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("180: empty") << 180 << 0;
    QTest::newRow("half") << 304 << 51;
    QTest::newRow("429: full") << 429 << 104;
    QTest::newRow("above: full") << 1000 << 104;
}

// Writes the receiver level straight into adc[0], then counts dark pixels across x 5..108 on three
// rows inside the bar.
void TestSimRadio::screenBar() {
    QFETCH(int, level);
    QFETCH(int, width);
    Rig rig;
    rig.core.adc[0] = static_cast<std::uint16_t>(level);
    const Bytes screen = rig.send(frame(0x85));
    QCOMPARE(screen.size(), std::size_t(923));
    QCOMPARE(Bytes(screen.begin(), screen.begin() + 4), (Bytes{0x1B, 'S', 'C', 'R'}));
    for (int y : {46, 50, 53}) {
        int count = 0;
        for (int x = 5; x <= 108; ++x) count += dark(screen, x, y);
        QCOMPARE(count, width);
        // The filled part must start at x = 5 and end at x = 4 + width, so the bar grows from the
        // left.
        if (width > 0) QVERIFY(dark(screen, 5, y) && dark(screen, 4 + width, y)); // from the left
    }
}

// Draws the screen at two active frequencies. Pixels outside the frequency area (x 5..89, y 4..17)
// must not change, and inside it each pixel must match the top-left pixel of its 2 x 2 block.
void TestSimRadio::screenShowsFrequencyAndTransmitter() {
    Rig rig;
    rig.core.adc[0] = 0;
    rig.core.activeKHz = 124800;
    const Bytes a = rig.send(frame(0x85));
    rig.core.activeKHz = 127375;
    const Bytes b = rig.send(frame(0x85));
    // The active frequency is drawn in 2 x 2 blocks within its area, and
    // only that area changes with it.
    bool differs = false;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 114; ++x) {
            const bool inArea = x >= 5 && x < 90 && y >= 4 && y < 18;
            if (!inArea) {
                if (dark(a, x, y) != dark(b, x, y))
                    QFAIL(qPrintable(QString("changed outside at %1,%2").arg(x).arg(y)));
                continue;
            }
            differs = differs || dark(a, x, y) != dark(b, x, y);
            // Blocks start at odd x (5 plus an even offset) and even y. For x = 8, y = 7 the block
            // corner is (7, 6).
            const int bx = x - (x - 5) % 2, by = y - y % 2;
            QCOMPARE(dark(a, x, y), dark(a, bx, by));
        }
    QVERIFY(differs);
    // The leading "1": its stem (glyph column 2) is dark all the way down.
    for (int y = 6; y < 18; ++y) QVERIFY(dark(a, 9, y) && dark(a, 10, y));
    // Neither picture is blank in the frequency area.
    int inked = 0;
    for (int y = 4; y < 18; ++y)
        for (int x = 5; x < 90; ++x) inked += dark(b, x, y);
    QVERIFY(inked > 150);

    // Keyed, the RX/TX mark turns into a dark block.
    auto darkInMark = [](const Bytes& s) {
        int n = 0;
        for (int y = 2; y <= 12; ++y)
            for (int x = 91; x <= 105; ++x) n += dark(s, x, y);
        return n;
    };
    const int idle = darkInMark(b);
    rig.send(frame(0x0B, {3}));
    // Keying must darken more than 60 extra pixels in the mark's box.
    QVERIFY(darkInMark(rig.send(frame(0x85))) > idle + 60);
}

// Columns: the three fault settings, the bytes sent, total reply length, change in the supply
// word, key state, and active kHz afterwards.
void TestSimRadio::faultsOnNewCommands_data() {
    QTest::addColumn<int>("dropEvery");
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<Bytes>("in");
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<int>("supplyChange"); // supply word counts
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<int>("active");
    const Bytes unlock = frame(0x84, {0x39, 0x6C});
    const Bytes up = frame(0x82, {0, 0});
    const Bytes key = frame(0x0B, {3});
    const Bytes sl30 = text("$PMRRV42LPN50\r\n");
    const Bytes screen = frame(0x85);
    // 8 + 923 is the two acknowledgements for unlock and supply step plus the screen answer. The
    // key and the sentence add nothing.
    QTest::newRow("no fault") << 0 << -1 << false << unlock + up + key + sl30 + screen << 8 + 923
                              << 1 << true << 124800;
    QTest::newRow("silent: carried out, nothing answered")
        << 0 << -1 << true << unlock + up + key + sl30 + screen << 0 << 1 << true << 124800;
    // With every second reply dropped, the supply step's ack is lost, yet the supply still rises
    // by one.
    QTest::newRow("drop every 2nd: the dropped one is still carried out")
        << 2 << -1 << false << unlock + up + screen << 4 + 923 << 1 << false << 118000;
    QTest::newRow("drop every reply: screen")
        << 1 << -1 << false << screen << 0 << 0 << false << 118000;
    // Only the first command (unlock) is handled, so its 4-byte ack is the whole reply and the
    // supply step is not applied.
    QTest::newRow("stop after 1: calibration ignored")
        << 0 << 1 << false << unlock + up + screen << 4 << 0 << false << 118000;
    QTest::newRow("stop after 0: no key, no sentence")
        << 0 << 0 << false << key + sl30 << 0 << 0 << false << 118000;
}

void TestSimRadio::faultsOnNewCommands() {
    QFETCH(int, dropEvery);
    QFETCH(int, stopAfter);
    QFETCH(bool, silent);
    QFETCH(Bytes, in);
    QFETCH(int, replyBytes);
    QFETCH(int, supplyChange);
    QFETCH(bool, keyed);
    QFETCH(int, active);
    Rig rig;
    // The supply word before the faults are set, so the row's change can be measured from it.
    const int supply = rig.core.adc[1];
    rig.core.faults.dropEvery = dropEvery;
    rig.core.faults.stopAfter = stopAfter;
    rig.core.faults.silent = silent;
    QCOMPARE(int(rig.send(in).size()), replyBytes);
    QCOMPARE(rig.core.adc[1] - supply, supplyChange);
    QCOMPARE(rig.core.transmit == SimCore::kKey, keyed);
    QCOMPARE(rig.core.activeKHz, active);
}

QTEST_GUILESS_MAIN(TestSimRadio)
#include "tst_simradio.moc"
