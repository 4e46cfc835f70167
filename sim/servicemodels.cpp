// The radio model the service windows look at: the receiver level with its
// CPU clock spur, the ADC readings, calibration behind the security code,
// the transmitter with its watchdog, and the screen.

#include "sim/core.h"

#include "sim/sentence.h"
#include "sim/wire.h"

#include <algorithm>
#include <cstdlib>

namespace corbel::sim {

namespace {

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
        const int at = (y / 8) * kWidth + x;
        auto& b = bytes[static_cast<std::size_t>(at)];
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

// --------------------------------------------------------- receiver, ADC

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

// ------------------------------------------------------------ calibration

bool SimCore::calibrationAllowed(std::uint8_t code, const std::uint8_t* p, std::string& line) {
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
    return calibrate;
}

void SimCore::applyCalibration(std::uint8_t code, std::uint8_t step) {
    if (code == 0x82) {
        if (step == 0)
            ++voltageCalOffset;
        else if (step == 1)
            --voltageCalOffset;
        else // the radio takes its supply to be 12.00 V now
            voltageCalOffset = supplyWord(1200) - supplyWord(supplyCentiVolts);
        updateAdc();
    } else {
        if (step == 0)
            frequencyCal = std::max(frequencyCal - 1, -kFrequencyCalLimit);
        else if (step == 1)
            frequencyCal = std::min(frequencyCal + 1, kFrequencyCalLimit);
        else
            frequencyCal = 0;
    }
}

// ------------------------------------------------------------ transmitter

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

// ----------------------------------------------------------------- screen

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

} // namespace corbel::sim
