#include "sim/core.h"

#include "sim/sentence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corbel::sim {

namespace {

constexpr std::uint8_t kStart = 0x02;
constexpr std::uint8_t kSync = 0x05;

constexpr std::uint8_t kTypeBroadcast = 0x00;
constexpr std::uint8_t kTypeChannel = 0x01;
constexpr std::uint8_t kTypeStatus = 0x02;
constexpr std::uint8_t kTypeAck = 0x06;

constexpr std::size_t kBroadcastBody = 41;
constexpr std::size_t kChannelBody = 21;
constexpr std::size_t kStatusBody = 13;

constexpr std::array<std::uint8_t, 6> kProgrammingRequest{0x1B, 0x1B, 'Q', 'Z', 'X', 'V'};
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kRefused = '!';

struct Command {
    std::uint8_t code;
    int payload; // bytes between code and checksum
    const char* name;
};
constexpr Command Commands[] = {
    {0x00, 4, "SetActiveFrequency"},
    {0x01, 4, "SetStandbyFrequency"},
    {0x02, 0, "VolumeUp"},
    {0x03, 0, "VolumeDown"},
    {0x05, 0, "SquelchUp"},
    {0x06, 0, "SquelchDown"},
    {0x09, 17, "WriteChannel"},
    {0x0A, 1, "ReadChannel"},
    {0x0B, 1, "SetTransmit"},
    {0x12, 0, "SwapFrequencies"},
    {0x80, 0, "RequestStatus"},
    {0x81, 4, "SetCpuFrequencyShift"},
    {0x82, 2, "AdjustVoltageCalibration"},
    {0x83, 2, "AdjustFrequencyCalibration"},
    {0x84, 2, "SendSecurity"},
    {0x85, 0, "RequestScreen"},
};

const Command* findCommand(std::uint8_t code) {
    for (const Command& c : Commands)
        if (c.code == code) return &c;
    return nullptr;
}

// Payload length by command code; -1 for codes the radio does not know.
int payloadLength(std::uint8_t code) {
    const Command* c = findCommand(code);
    return c ? c->payload : -1;
}

const char* commandName(std::uint8_t code) {
    const Command* c = findCommand(code);
    return c ? c->name : "?";
}

std::int32_t le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

void putLe32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Six character positions as a quoted text, odd bytes escaped.
std::string quoted6(const std::uint8_t* p) {
    std::string s = "'";
    for (int i = 0; i < 6; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            s += static_cast<char>(p[i]);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", p[i]);
            s += buf;
        }
    }
    return s + "'";
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// 5x7 glyphs, one byte per column, bit 0 at the top.
const std::uint8_t* glyph(char c) {
    static constexpr std::uint8_t digits[10][5] = {
        {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
        {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31},
        {0x18, 0x14, 0x12, 0x7F, 0x10}, {0x27, 0x45, 0x45, 0x45, 0x39},
        {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
        {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}};
    static constexpr std::uint8_t dot[5] = {0x00, 0x60, 0x60, 0x00, 0x00};
    static constexpr std::uint8_t minus[5] = {0x08, 0x08, 0x08, 0x08, 0x08};
    static constexpr std::uint8_t letterB[5] = {0x7F, 0x49, 0x49, 0x49, 0x36};
    static constexpr std::uint8_t letterR[5] = {0x7F, 0x09, 0x19, 0x29, 0x46};
    static constexpr std::uint8_t letterS[5] = {0x46, 0x49, 0x49, 0x49, 0x31};
    static constexpr std::uint8_t letterT[5] = {0x01, 0x01, 0x7F, 0x01, 0x01};
    static constexpr std::uint8_t letterX[5] = {0x63, 0x14, 0x08, 0x14, 0x63};
    static constexpr std::uint8_t blank[5] = {0, 0, 0, 0, 0};
    if (c >= '0' && c <= '9') return digits[c - '0'];
    switch (c) {
    case '.':
        return dot;
    case '-':
        return minus;
    case 'B':
        return letterB;
    case 'R':
        return letterR;
    case 'S':
        return letterS;
    case 'T':
        return letterT;
    case 'X':
        return letterX;
    default:
        return blank;
    }
}

// The 115 x 64 display, one byte per 8 pixels of a column, bit 0 on top.
struct Canvas {
    static constexpr int kWidth = SimCore::kDisplayColumns;
    static constexpr int kHeight = 64;
    std::array<std::uint8_t, kWidth * kHeight / 8> bytes{};

    void pixel(int x, int y, bool dark) {
        if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
        auto& b = bytes[static_cast<std::size_t>((y / 8) * kWidth + x)];
        const auto bit = static_cast<std::uint8_t>(1u << (y % 8));
        b = dark ? static_cast<std::uint8_t>(b | bit) : static_cast<std::uint8_t>(b & ~bit);
    }
    void fill(int x0, int y0, int x1, int y1, bool dark = true) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) pixel(x, y, dark);
    }
    void frame(int x0, int y0, int x1, int y1) {
        fill(x0, y0, x1, y0);
        fill(x0, y1, x1, y1);
        fill(x0, y0, x0, y1);
        fill(x1, y0, x1, y1);
    }
    // Each glyph pixel becomes a scale x scale block; returns the x after the text.
    int text(int x, int y, const std::string& s, int scale, bool dark = true) {
        for (char c : s) {
            const std::uint8_t* g = glyph(c);
            for (int col = 0; col < 5; ++col)
                for (int row = 0; row < 7; ++row)
                    if (g[col] & (1u << row))
                        fill(x + col * scale, y + row * scale, x + (col + 1) * scale - 1,
                             y + (row + 1) * scale - 1, dark);
            x += (c == '.' ? 4 : 6) * scale;
        }
        return x;
    }
};

struct Station {
    std::int32_t kHz;
    int height; // above the noise floor
};
// Two beacons below the airband (the shift table starts at 108 MHz), then
// tower, guard, ATIS, approach, volmet and centre.
constexpr Station kStations[] = {{110300, 120}, {113200, 150}, {118100, 130}, {121500, 70},
                                 {124800, 190}, {127500, 170}, {132025, 100}, {135650, 150}};

// A fixed scramble of the channel number: the "noise" of the model.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

std::uint32_t channelOf(std::int32_t kHz) {
    return static_cast<std::uint32_t>(kHz) / 25u;
}

} // namespace

SimCore::SimCore(Output output) : flash(kFlashSize, 0xFF), output_(std::move(output)) {
    // Something recognisable in the bootloader's own sector, so a write
    // there shows up as a write over unerased flash.
    for (std::size_t i = 0; i < kApplicationBase; ++i)
        flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // An old application fills the whole application area, as on a unit
    // that has been in use: a page written without its sector's erase is
    // corrupted (bits only clear), as on real flash. Reading 0x1000 shows
    // its name and version.
    std::uint32_t x = 0x6D2B79F5u;
    for (std::size_t i = kApplicationBase; i < kFlashSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        flash[i] = static_cast<std::uint8_t>(x >> 7);
    }
    const char name[] = "CORBL";
    const char version[] = "0.0.00";
    flash[kApplicationBase + 4] = 5;
    std::memcpy(&flash[kApplicationBase + 5], name, 5);
    flash[kApplicationBase + 10] = 6;
    std::memcpy(&flash[kApplicationBase + 11], version, 6);

    for (auto& rec : channels) {
        rec.fill(0);
        putLe32(rec.data(), 118000);
        rec[4] = 6;
        std::fill(rec.begin() + 5, rec.begin() + 11, ' ');
        rec[11] = 6;
        std::fill(rec.begin() + 12, rec.begin() + 18, ' ');
    }
    updateAdc();
}

void SimCore::logLine(const std::string& line) {
    if (log) log(line);
}

void SimCore::resetParsers() {
    rx_ = Rx::Idle;
    have_ = need_ = 0;
    sentenceLen_ = 0;
    boot_ = Boot::Locked;
    unlockMatched_ = 0;
    bootHave_ = bootNeed_ = 0;
}

void SimCore::receive(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (bootloader_)
            bootByte(data[i]);
        else
            normalByte(data[i]);
    }
}

// ---------------------------------------------------------------- frames

void SimCore::normalByte(std::uint8_t b) {
    switch (rx_) {
    case Rx::Idle:
        if (b == kStart) {
            rx_ = Rx::Sync;
        } else if (b == '$') {
            sentence_[0] = '$';
            sentenceLen_ = 1;
            rx_ = Rx::Sentence;
        }
        return;
    case Rx::Sync:
        if (b == kSync) {
            rx_ = Rx::Code;
        } else if (b != kStart) {
            rx_ = Rx::Idle;
            normalByte(b);
        }
        return;
    case Rx::Code: {
        const int n = payloadLength(b);
        if (n < 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "Unknown command 0x%02X", b);
            logLine(buf);
            rx_ = Rx::Idle;
            normalByte(b);
            return;
        }
        frame_[0] = b;
        have_ = 1;
        need_ = static_cast<std::size_t>(n) + 2; // code, payload, checksum
        rx_ = Rx::Payload;
        return;
    }
    case Rx::Payload:
        frame_[have_++] = b;
        if (have_ == need_) frameComplete();
        return;
    case Rx::Sentence:
        if (b == kStart) { // a frame interrupts a broken sentence
            sentenceBad("cut short by a frame");
            rx_ = Rx::Sync;
        } else if (sentenceLen_ == sentence_.size()) {
            sentenceBad("too long");
            rx_ = Rx::Idle;
        } else {
            sentence_[sentenceLen_++] = static_cast<char>(b);
            if (b == '\n') {
                rx_ = Rx::Idle;
                sentenceComplete();
            }
        }
        return;
    }
}

std::string SimCore::sentenceText() const {
    std::size_t n = sentenceLen_;
    while (n > 0 && (sentence_[n - 1] == '\n' || sentence_[n - 1] == '\r')) --n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(sentence_[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

void SimCore::sentenceBad(const std::string& why) {
    ++sentencesBad;
    logLine("Sentence " + sentenceText() + "  (bad: " + why + ")");
}

void SimCore::sentenceComplete() {
    // A radio that stopped answering takes no sentences either.
    if (stopped(commandsReceived + 1)) {
        logLine("Sentence " + sentenceText() + "  (ignored: stopped answering)");
        return;
    }
    const ParsedSentence parsed = parseSentence({sentence_.data(), sentenceLen_});
    if (!parsed.good) {
        sentenceBad(parsed.error);
        return;
    }
    ++sentencesGood;
    const Sentence& s = parsed.sentence;
    std::string line = "Sentence " + sentenceText() + ": " + describe(s);
    switch (s.kind) {
    case Sentence::Kind::SetActive:
        activeKHz = s.kHz;
        updateAdc();
        break;
    case Sentence::Kind::SetStandby:
        standbyKHz = s.kHz;
        break;
    case Sentence::Kind::ListHeader:
        lists[static_cast<std::size_t>(s.list)].name = s.name;
        lists[static_cast<std::size_t>(s.list)].entries.fill(0);
        break;
    case Sentence::Kind::ListEntry: {
        auto& entry =
            lists[static_cast<std::size_t>(s.list)].entries[static_cast<std::size_t>(s.index)];
        if (entry != 0) line += "  (replaces " + frequencyText(entry) + ")";
        entry = s.kHz;
        break;
    }
    case Sentence::Kind::Unknown:
        break;
    }
    logLine(line);
}

void SimCore::frameComplete() {
    rx_ = Rx::Idle;
    std::uint8_t sum = 0x55;
    for (std::size_t i = 0; i + 1 < need_; ++i) sum ^= frame_[i];
    if (sum != frame_[need_ - 1]) {
        ++badChecksums;
        char buf[80];
        std::snprintf(buf, sizeof buf, "Bad checksum in %s frame (0x%02X, expected 0x%02X)",
                      commandName(frame_[0]), frame_[need_ - 1], sum);
        logLine(buf);
        // The start may have been garbage: look for a frame in what followed.
        // Each replay is shorter than the last, so this ends.
        std::array<std::uint8_t, 24> copy = frame_;
        const std::size_t n = need_;
        for (std::size_t i = 0; i < n; ++i) normalByte(copy[i]);
        return;
    }
    ++commandsReceived;
    handleCommand(frame_[0], &frame_[1]);
}

bool SimCore::replyAllowed() {
    if (faults.silent) return false;
    ++replies_;
    if (faults.dropEvery > 0 && replies_ % static_cast<std::uint64_t>(faults.dropEvery) == 0) {
        ++repliesDropped;
        logLine("  (reply dropped)");
        return false;
    }
    return true;
}

bool SimCore::stopped(std::uint64_t nth) const {
    return faults.stopAfter >= 0 && nth > static_cast<std::uint64_t>(faults.stopAfter);
}

void SimCore::handleCommand(std::uint8_t code, const std::uint8_t* p) {
    const char* name = commandName(code);
    char buf[96];
    std::string line = name;
    switch (code) {
    case 0x00:
    case 0x01:
    case 0x81:
        std::snprintf(buf, sizeof buf, " %d", le32(p));
        line += buf;
        break;
    case 0x09:
        std::snprintf(buf, sizeof buf, " %u %d ", p[16], le32(p));
        line += buf + quoted6(p + 4) + " " + quoted6(p + 10);
        break;
    case 0x0A:
    case 0x0B:
        std::snprintf(buf, sizeof buf, " %u", p[0]);
        line += buf;
        break;
    case 0x82:
    case 0x83:
        std::snprintf(buf, sizeof buf, " %u %u", p[0], p[1]);
        line += buf;
        break;
    case 0x84:
        std::snprintf(buf, sizeof buf, " 0x%04X", le16(p));
        line += buf;
        break;
    default:
        break;
    }

    if (stopped(commandsReceived)) {
        logLine(line + "  (ignored: stopped answering)");
        return;
    }
    const bool channelCommand = code == 0x09 || code == 0x0A;
    const std::uint8_t index = code == 0x09 ? p[16] : p[0];
    if (channelCommand && faults.stopAtChannel >= 0 && index >= faults.stopAtChannel) {
        logLine(line + "  (ignored: channel fault)");
        return;
    }
    // Calibration moves only after the security code, and only with a
    // known step sent twice; it is acknowledged either way.
    bool calibrate = false;
    if (code == 0x82 || code == 0x83) {
        if (!calibrationUnlocked) {
            ++calibrationRefused;
            line += "  (not applied: calibration locked, no security code yet)";
        } else if (p[0] != p[1] || p[0] > 2) {
            ++calibrationRefused;
            line += "  (not applied: unknown step)";
        } else {
            calibrate = true;
        }
    }
    if (code == 0x84) {
        securityCode = le16(p);
        calibrationUnlocked = securityCode == kSecurityCode;
        line +=
            calibrationUnlocked ? "  (calibration unlocked)" : "  (wrong code: calibration locked)";
    }
    logLine(line);

    switch (code) {
    case 0x00:
        activeKHz = le32(p);
        updateAdc();
        break;
    case 0x01:
        standbyKHz = le32(p);
        break;
    case 0x02:
        volume = std::min(volume + 1, 15);
        break;
    case 0x03:
        volume = std::max(volume - 1, 0);
        break;
    case 0x05:
        squelch = std::min(squelch + 1, 15);
        break;
    case 0x06:
        squelch = std::max(squelch - 1, 0);
        break;
    case 0x09:
        if (index < channels.size()) {
            auto& rec = channels[index];
            std::copy_n(p, 4, rec.begin());
            rec[4] = 6;
            std::copy_n(p + 4, 6, rec.begin() + 5);
            rec[11] = 6;
            std::copy_n(p + 10, 6, rec.begin() + 12);
        }
        break;
    case 0x0A: {
        if (faults.ackInsteadOfChannel) break;
        if (!replyAllowed()) return;
        std::array<std::uint8_t, kChannelBody> body{};
        if (index < channels.size())
            std::copy(channels[index].begin(), channels[index].end(), body.begin());
        body[20] = index;
        sendFrame(kTypeChannel, body.data(), body.size());
        return;
    }
    case 0x0B:
        setTransmit(p[0]);
        return; // no answer awaited
    case 0x12:
        std::swap(activeKHz, standbyKHz);
        updateAdc();
        break;
    case 0x80: {
        if (!replyAllowed()) return;
        std::array<std::uint8_t, kStatusBody> body{};
        for (std::size_t i = 0; i < adc.size(); ++i) {
            body[2 * i] = static_cast<std::uint8_t>(adc[i]);
            body[2 * i + 1] = static_cast<std::uint8_t>(adc[i] >> 8);
        }
        body[12] = statusExtra;
        sendFrame(kTypeStatus, body.data(), body.size());
        return;
    }
    case 0x81:
        cpuShift = le32(p);
        updateAdc();
        break;
    case 0x82:
        if (!calibrate) break;
        if (p[0] == 0)
            ++voltageCalOffset;
        else if (p[0] == 1)
            --voltageCalOffset;
        else // the radio takes its supply to be 12.00 V now
            voltageCalOffset = supplyWord(1200) - supplyWord(supplyCentiVolts);
        updateAdc();
        break;
    case 0x83:
        if (!calibrate) break;
        if (p[0] == 0)
            frequencyCal = std::max(frequencyCal - 1, -kFrequencyCalLimit);
        else if (p[0] == 1)
            frequencyCal = std::min(frequencyCal + 1, kFrequencyCalLimit);
        else
            frequencyCal = 0;
        break;
    case 0x85: {
        if (!replyAllowed()) return;
        std::array<std::uint8_t, kScreenBytes> screen{};
        screen[0] = 0x1B;
        screen[1] = 'S';
        screen[2] = 'C';
        screen[3] = 'R';
        renderScreen(screen.data() + 4);
        sendRaw(screen.data(), screen.size());
        return;
    }
    default:
        break;
    }
    if (!replyAllowed()) return;
    sendAck(code);
}

// ------------------------------------------------------------ transmitter

std::string SimCore::clockText() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu s", static_cast<unsigned long long>(nowMs_ / 1000),
                  static_cast<unsigned long long>(nowMs_ % 1000));
    return buf;
}

void SimCore::setTransmit(std::uint8_t value) {
    if (value == kKey) {
        if (transmit != kKey) {
            transmit = kKey;
            ++txKeys;
            logLine("TX keyed at " + clockText() + " on " + frequencyText(activeKHz));
            updateAdc();
        }
        lastKeyMs_ = nowMs_;
    } else if (value == kUnkey) {
        if (transmit == kKey) {
            transmit = kUnkey;
            logLine("TX released at " + clockText() + " (SetTransmit 0)");
            updateAdc();
        }
    } else {
        logLine("  (SetTransmit value not known, ignored)");
    }
}

void SimCore::advance(std::uint64_t ms) {
    const std::uint64_t target = nowMs_ + ms;
    if (transmit == kKey && target >= lastKeyMs_ + kTxWatchdogMs) {
        // Released at the moment the watchdog ran out, not when we looked.
        nowMs_ = lastKeyMs_ + kTxWatchdogMs;
        transmit = kUnkey;
        ++txWatchdogReleases;
        logLine("TX released at " + clockText() + " (watchdog: no SetTransmit 3 for 1 s)");
        updateAdc();
    }
    nowMs_ = target;
}

std::int64_t SimCore::msUntilDue() const {
    if (transmit != kKey) return -1;
    const std::uint64_t due = lastKeyMs_ + kTxWatchdogMs;
    return due > nowMs_ ? static_cast<std::int64_t>(due - nowMs_) : 0;
}

void SimCore::sendAck(std::uint8_t code) {
    sendFrame(kTypeAck, &code, 1);
}

void SimCore::sendRaw(const std::uint8_t* data, std::size_t size) {
    if (faults.silent || size == 0) return;
    output_(data, size);
}

void SimCore::sendFrame(std::uint8_t type, const std::uint8_t* body, std::size_t size) {
    if (faults.silent) return;
    std::array<std::uint8_t, 64> buf;
    for (int left = faults.garbage; left > 0;) {
        const int n = std::min<int>(left, static_cast<int>(buf.size()));
        for (int i = 0; i < n; ++i) {
            std::uint8_t g;
            do {
                garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
                g = static_cast<std::uint8_t>(garbageSeed_ >> 16);
            } while (g == kStart); // a stray start byte would eat the real one
            buf[static_cast<std::size_t>(i)] = g;
        }
        output_(buf.data(), static_cast<std::size_t>(n));
        left -= n;
    }
    buf[0] = kStart;
    buf[1] = kSync;
    buf[2] = type;
    std::copy_n(body, size, buf.begin() + 3);
    output_(buf.data(), size + 3);
    ++framesSent;
}

void SimCore::sendBroadcast() {
    if (faults.silent || bootloader_) return;
    std::array<std::uint8_t, kBroadcastBody> body{};
    putLe32(&body[0], activeKHz);
    putLe32(&body[4], standbyKHz);
    body[8] = static_cast<std::uint8_t>(volume);
    body[9] = static_cast<std::uint8_t>(squelch);
    body[10] = transmit;
    for (std::size_t i = 0; i < adc.size(); ++i) {
        body[11 + 2 * i] = static_cast<std::uint8_t>(adc[i]);
        body[12 + 2 * i] = static_cast<std::uint8_t>(adc[i] >> 8);
    }
    sendFrame(kTypeBroadcast, body.data(), body.size());
}

// ------------------------------------------------------------ radio model

int SimCore::quietShift(std::int32_t kHz) {
    // Steps of 5 (and 8 where a block of 7 channels ends) modulo 7 never
    // come back to the same step on the next channel.
    const std::uint32_t ch = channelOf(kHz);
    return static_cast<int>((ch * 5u + (ch / 7u) * 3u) % 7u) - 3;
}

int SimCore::receiverLevel(std::int32_t kHz, std::int32_t shift) {
    const std::uint32_t h = mix(channelOf(kHz));
    int level = 192 + static_cast<int>(h % 16u); // noise floor
    for (const Station& s : kStations) {
        const std::int64_t d = std::abs(static_cast<std::int64_t>(kHz) - s.kHz) / 25;
        if (d <= 12) level += static_cast<int>(s.height * 16 / (16 + d * d));
    }
    // The CPU clock's spur rises with every step away from the quiet one.
    const int spurPerStep = 4 + static_cast<int>((h >> 8) % 5u);
    const int away = std::abs(std::clamp(shift, -1000, 1000) - quietShift(kHz));
    level += spurPerStep * away;
    return std::clamp(level, 0, 1023);
}

int SimCore::supplyWord(int centiVolts) {
    return (centiVolts * 282 + 500) / 1000;
}

void SimCore::updateAdc() {
    const bool keyed = transmit == kKey;
    adc[0] = static_cast<std::uint16_t>(receiverLevel(activeKHz, cpuShift));
    adc[1] = static_cast<std::uint16_t>(
        std::clamp(supplyWord(supplyCentiVolts) + voltageCalOffset, 0, 65535));
    adc[2] = 512; // temperature
    // Forward power falls off a little toward the band edges.
    adc[3] = keyed
                 ? static_cast<std::uint16_t>(std::max(0, 600 - std::abs(activeKHz - 127500) / 50))
                 : 0;
    adc[4] = keyed ? 40 : 0;                           // reflected power
    adc[5] = static_cast<std::uint16_t>(64 * squelch); // squelch setting
}

void SimCore::renderScreen(std::uint8_t* display) const {
    Canvas c;
    c.frame(0, 0, 113, 63); // column 114 is not shown by the program
    c.text(5, 4, frequencyText(activeKHz), 2);
    if (transmit == kKey) {
        c.fill(91, 2, 105, 12);
        c.text(93, 4, "TX", 1, false);
    } else {
        c.text(93, 4, "RX", 1);
    }
    c.text(5, 26, "SB " + frequencyText(standbyKHz), 1);
    // Receiver level on the scale of the RX scan: 180 and below empty,
    // 429 and above full.
    constexpr int barLeft = 5, barWidth = 104;
    const int v = std::clamp(static_cast<int>(adc[0]) - 180, 0, 249);
    c.frame(barLeft - 1, 44, barLeft + barWidth, 55);
    const int width = v * barWidth / 249;
    if (width > 0) c.fill(barLeft, 46, barLeft + width - 1, 53);
    std::copy_n(c.bytes.begin(), kDisplayBytes, display);
}

std::string SimCore::applicationInFlash() const {
    const std::uint8_t* a = &flash[kApplicationBase];
    if (a[4] != 5) return "none";
    std::string out(reinterpret_cast<const char*>(a + 5), 5);
    if (a[10] == 6) out += " " + std::string(reinterpret_cast<const char*>(a + 11), 6);
    return out;
}

std::string SimCore::statusLine() const {
    const int w = adc[1];
    const int centi = w * 1000 / 282;
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "time %s active %s standby %s volume %d squelch %d shift %d level %u "
                  "supply %d.%02dV calibration %s (frequency trim %d) tx %s (keys %llu, watchdog "
                  "%llu) sentences good %llu bad %llu application %s",
                  clockText().c_str(), frequencyText(activeKHz).c_str(),
                  frequencyText(standbyKHz).c_str(), volume, squelch, cpuShift, adc[0], centi / 100,
                  centi % 100, calibrationUnlocked ? "unlocked" : "locked", frequencyCal,
                  transmit == kKey ? "on" : "off", static_cast<unsigned long long>(txKeys),
                  static_cast<unsigned long long>(txWatchdogReleases),
                  static_cast<unsigned long long>(sentencesGood),
                  static_cast<unsigned long long>(sentencesBad), applicationInFlash().c_str());
    return buf;
}

// ------------------------------------------------------------- bootloader

void SimCore::powerCycle() {
    resetParsers();
    calibrationUnlocked = false;
    if (transmit == kKey) logLine("TX released at " + clockText() + " (power off)");
    transmit = kUnkey;
    updateAdc();
}

void SimCore::powerOnBootloader() {
    powerCycle();
    bootloader_ = true;
    pageCommands_ = 0;
    stuckBitLeft_ = false;
    logLine("Power on: bootloader");
    sendPrompt();
}

void SimCore::sendPrompt() {
    static constexpr std::uint8_t prompt[] = {'O', 'K', kCR};
    sendRaw(prompt, sizeof prompt);
}

void SimCore::powerOnNormal() {
    powerCycle();
    bootloader_ = false;
    logLine("Power on: normal");
}

void SimCore::bootByte(std::uint8_t b) {
    switch (boot_) {
    case Boot::Locked:
        if (b == kProgrammingRequest[unlockMatched_]) {
            if (++unlockMatched_ == kProgrammingRequest.size()) {
                unlockMatched_ = 0;
                boot_ = Boot::Command;
                logLine("ProgrammingRequest");
                if (!faults.bootSilent) {
                    const std::uint8_t hash = '#';
                    sendRaw(&hash, 1);
                }
            }
        } else if (b == 0x1B) {
            unlockMatched_ = unlockMatched_ == 2 ? 2 : 1; // 1B 1B 1B still ends in 1B 1B
        } else {
            unlockMatched_ = 0;
        }
        return;
    case Boot::Command:
        bootCmd_ = b;
        bootHave_ = 0;
        switch (b) {
        case 'R':
            bootNeed_ = 4;
            break;
        case 's': // IdentifyChip is the one byte
            bootCommand();
            return;
        case 'E':
            bootNeed_ = 1;
            break;
        case 'W':
            bootNeed_ = 4 + kPageSize + 2;
            break;
        case 0x1B: // a new programming request
            boot_ = Boot::Locked;
            unlockMatched_ = 1;
            return;
        default: {
            char buf[48];
            std::snprintf(buf, sizeof buf, "Bootloader: ignored byte 0x%02X", b);
            logLine(buf);
            return;
        }
        }
        boot_ = Boot::Args;
        return;
    case Boot::Args:
        bootArgs_[bootHave_++] = b;
        if (bootHave_ == bootNeed_) {
            boot_ = Boot::Command;
            bootCommand();
        }
        return;
    }
}

void SimCore::bootCommand() {
    const bool answer = !faults.bootSilent;
    const std::uint8_t* a = bootArgs_.data();
    switch (bootCmd_) {
    case 'R': {
        const std::uint32_t addr = be32(a);
        logLine("ReadMemory " + hex32(addr));
        if (!answer || faults.noReadAnswer ||
            faults.noReadAnswerAt == static_cast<std::int64_t>(addr))
            return;
        // The first half goes out so that the program's ScrambleByte
        // restores it: s = swapNibbles(p) XOR key.
        // The second half goes out as stored, or scrambled the same way
        // with the key going on (readTailScrambled).
        std::array<std::uint8_t, kPageSize> out;
        std::uint8_t key = kScrambleKey;
        for (std::size_t i = 0; i < kPageSize; ++i) {
            const std::size_t at = static_cast<std::size_t>(addr) + i;
            const std::uint8_t p = at < flash.size() ? flash[at] : 0xFF;
            if (i < 128 || faults.readTailScrambled) {
                out[i] = swapNibbles(p) ^ key;
                key = rotateKey(key);
            } else {
                out[i] = p;
            }
        }
        ++pagesRead;
        sendRaw(out.data(), out.size());
        return;
    }
    case 's':
        logLine("IdentifyChip");
        if (answer && !faults.noIdentifyAnswer) sendRaw(chipId.data(), chipId.size());
        return;
    case 'E': {
        const unsigned sector = a[0];
        std::uint8_t reply = kCR;
        if (sector >= 1 && sector <= 15) {
            std::fill_n(flash.begin() + sector * 4096, 4096, 0xFF);
            ++sectorsErased;
            ++sectorErases[sector];
            logLine("EraseSector " + std::to_string(sector) + " " + hex32(sector * 4096) + "+4096");
        } else if (sector == 16 || sector == 17) {
            const std::size_t base = (sector - 14) * 32768;
            std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(base), 32768, 0xFF);
            ++sectorsErased;
            ++sectorErases[sector];
            logLine("EraseSector " + std::to_string(sector) + " " +
                    hex32(static_cast<std::uint32_t>(base)) + "+32768");
        } else {
            logLine("EraseSector " + std::to_string(sector) + "  (refused)");
            reply = kRefused;
        }
        if (answer) sendRaw(&reply, 1);
        return;
    }
    case 'W': {
        const std::uint64_t number = pageCommands_++;
        const std::uint32_t addr = be32(a);
        // The program sent s = swapNibbles(p XOR key), so p = swapNibbles(s) XOR key.
        std::array<std::uint8_t, kPageSize> plain;
        std::uint8_t key = kScrambleKey;
        unsigned sum = 0;
        for (std::size_t i = 0; i < kPageSize; ++i) {
            plain[i] = swapNibbles(a[4 + i]) ^ key;
            key = rotateKey(key);
            sum += plain[i];
        }
        const std::uint8_t sum1 = a[4 + kPageSize];
        const std::uint8_t sum2 = a[5 + kPageSize];
        const bool sumsGood = sum1 == (sum & 0xFF) && sum2 == ((165 + sum) & 0xFF);
        std::string line = "WritePage " + hex32(addr);
        if (faults.noCrAtPage >= 0 && number == static_cast<std::uint64_t>(faults.noCrAtPage)) {
            logLine(line + "  (no answer: fault)");
            return;
        }
        std::uint8_t reply = kCR;
        if (addr % kPageSize != 0 || addr < kApplicationBase || addr + kPageSize > flash.size()) {
            ++pagesRefused;
            reply = kRefused;
            line += "  (refused: address)";
        } else if (!sumsGood && faults.refuseBadSum) {
            ++pagesRefused;
            reply = kRefused;
            line += "  (refused: bad sum)";
        } else {
            bool unerased = false;
            bool stuck = faults.stuckBitPage == static_cast<std::int64_t>(addr) &&
                         (faults.stuckBitAlways || !stuckBitLeft_);
            for (std::size_t i = 0; i < kPageSize; ++i) {
                auto& cell = flash[addr + i];
                unerased = unerased || cell != 0xFF;
                std::uint8_t cleared = cell & static_cast<std::uint8_t>(~plain[i]);
                if (stuck && cleared != 0) {
                    cleared &= static_cast<std::uint8_t>(-cleared); // its lowest bit stays
                    cell &= plain[i] | cleared;
                    stuck = false;
                    stuckBitLeft_ = true;
                    ++stuckBitWrites;
                    line += "  (one bit left unprogrammed: fault)";
                    continue;
                }
                cell &= plain[i]; // programming only clears bits
            }
            ++pagesWritten;
            if (unerased) {
                ++writesOverUnerased;
                line += "  (over unerased flash)";
            }
            if (!sumsGood) line += "  (bad sum, written anyway)";
            if (addr == kApplicationBase)
                line += "  (application now " + applicationInFlash() + ")";
        }
        logLine(line);
        if (answer) sendRaw(&reply, 1);
        return;
    }
    default:
        return;
    }
}

} // namespace corbel::sim
