// The faults a test or the operator switches on (Faults in core.h): replies
// dropped or never sent, garbage before frames, the channel path going
// quiet, a page that keeps one bit. The bootloader's silent and missing
// answers are checked where each command is answered.

#include "sim/core.h"

#include "sim/wire.h"

#include <algorithm>

namespace corbel::sim {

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

bool SimCore::ignoredByFault(std::uint8_t code, const std::uint8_t* p, const std::string& line) {
    if (stopped(commandsReceived)) {
        logLine(line + "  (ignored: stopped answering)");
        return true;
    }
    const bool channelCommand = code == 0x09 || code == 0x0A;
    const std::uint8_t index = code == 0x09 ? p[16] : p[0];
    if (channelCommand && faults.stopAtChannel >= 0 && index >= faults.stopAtChannel) {
        logLine(line + "  (ignored: channel fault)");
        return true;
    }
    return false;
}

void SimCore::sendGarbage() {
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
}

void SimCore::programByte(std::uint8_t& cell, std::uint8_t plain, bool& stuck, std::string& line) {
    std::uint8_t cleared = cell & static_cast<std::uint8_t>(~plain);
    if (stuck && cleared != 0) {
        cleared &= static_cast<std::uint8_t>(-cleared); // its lowest bit stays
        cell &= plain | cleared;
        stuck = false;
        stuckBitLeft_ = true;
        ++stuckBitWrites;
        line += "  (one bit left unprogrammed: fault)";
        return;
    }
    cell &= plain; // programming only clears bits
}

} // namespace corbel::sim
