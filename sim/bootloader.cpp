// The bootloader: unlocked by the programming request, then ReadMemory,
// IdentifyChip, EraseSector and WritePage on a flash whose bits only clear
// between erases.

#include "sim/core.h"

#include "sim/wire.h"

#include <algorithm>
#include <cstdio>

namespace corbel::sim {

namespace {

// Matched one byte at a time while the bootloader is locked; unlockMatched_ is the index of the
// next byte expected.
constexpr std::array<std::uint8_t, 6> kProgrammingRequest{0x1B, 0x1B, 'Q', 'Z', 'X', 'V'};
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kRefused = '!';

} // namespace

// powerCycle resets the parsers to Locked with nothing matched; the WritePage count and the
// stuck-bit one-shot restart too, so noCrAtPage and stuckBitPage count from this power-on.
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

// Reads the length-prefixed name at offset 4 (length must be 5) and version at offset 10 (length
// 6), as the constructor lays them out; after the sector is erased, byte 4 is 0xFF and this gives
// "none".
std::string SimCore::applicationInFlash() const {
    const std::uint8_t* a = &flash[kApplicationBase];
    if (a[4] != 5) return "none";
    std::string out(reinterpret_cast<const char*>(a + 5), 5);
    if (a[10] == 6) out += " " + std::string(reinterpret_cast<const char*>(a + 11), 6);
    return out;
}

// Three states: Locked waits for the programming request, Command takes one command byte and sets
// how many argument bytes follow, Args collects them, then runs the command and goes back to
// Command.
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
            // Any other byte restarts the match from the first byte.
            unlockMatched_ = 0;
        }
        return;
    case Boot::Command:
        bootCmd_ = b;
        bootHave_ = 0;
        switch (b) {
        case 'R':
            // A 4-byte big-endian address.
            bootNeed_ = 4;
            break;
        case 's': // IdentifyChip is the one byte
            bootCommand();
            return;
        case 'E':
            bootNeed_ = 1;
            break;
        case 'W':
            // Address, one scrambled page and two sum bytes: 4 + 256 + 2 = 262, exactly the size
            // of bootArgs_, so the Args state cannot overrun it.
            bootNeed_ = 4 + kPageSize + 2;
            break;
        // Taken as the first byte of a new programming request: locks again with one byte already
        // matched.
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
    // With bootSilent the commands still act (erase, write, counters), but nothing goes out.
    const bool answer = !faults.bootSilent;
    switch (bootCmd_) {
    case 'R':
        bootRead(be32(bootArgs_.data()), answer);
        return;
    case 's':
        logLine("IdentifyChip");
        if (answer && !faults.noIdentifyAnswer) sendRaw(chipId.data(), chipId.size());
        return;
    case 'E':
        bootErase(bootArgs_[0], answer);
        return;
    case 'W':
        bootWrite(bootArgs_.data(), answer);
        return;
    default:
        return;
    }
}

void SimCore::bootRead(std::uint32_t addr, bool answer) {
    logLine("ReadMemory " + hex32(addr));
    // The -1 default never matches, since the address widened to int64 is never negative.
    if (!answer || faults.noReadAnswer || faults.noReadAnswerAt == static_cast<std::int64_t>(addr))
        return;
    // The first half goes out so that the program's ScrambleByte
    // restores it: s = swapNibbles(p) XOR key.
    // The second half goes out as stored, or scrambled the same way
    // with the key going on (readTailScrambled).
    std::array<std::uint8_t, kPageSize> out;
    std::uint8_t key = kScrambleKey;
    for (std::size_t i = 0; i < kPageSize; ++i) {
        const std::size_t at = static_cast<std::size_t>(addr) + i;
        // Addresses past the end of flash read as erased.
        const std::uint8_t p = at < flash.size() ? flash[at] : 0xFF;
        if (i < 128 || faults.readTailScrambled) {
            // Example: key 0x5B, then 0xB6, then 0x6D; a stored 0xFF at byte 0 goes out as 0xFF ^
            // 0x5B = 0xA4.
            out[i] = swapNibbles(p) ^ key;
            key = rotateKey(key);
        } else {
            out[i] = p;
        }
    }
    ++pagesRead;
    sendRaw(out.data(), out.size());
}

void SimCore::bootErase(unsigned sector, bool answer) {
    std::uint8_t reply = kCR;
    // Sectors 1 to 15 are 4 KiB from 0x1000 to 0x10000; sector 0, the bootloader's own, is
    // refused.
    if (sector >= 1 && sector <= 15) {
        std::fill_n(flash.begin() + sector * 4096, 4096, 0xFF);
        ++sectorsErased;
        ++sectorErases[sector];
        logLine("EraseSector " + std::to_string(sector) + " " + hex32(sector * 4096) + "+4096");
    } else if (sector == 16 || sector == 17) {
        // Sector 16 covers 0x10000 and 17 covers 0x18000, each 32 KiB, ending at kFlashSize.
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
}

void SimCore::bootWrite(const std::uint8_t* a, bool answer) {
    // Counted before any check, so refused and faulted pages take a number too.
    const std::uint64_t number = pageCommands_++;
    const std::uint32_t addr = be32(a);
    // The program sent s = swapNibbles(p XOR key), so p = swapNibbles(s) XOR key.
    Page plain;
    std::uint8_t key = kScrambleKey;
    unsigned sum = 0;
    for (std::size_t i = 0; i < kPageSize; ++i) {
        plain[i] = swapNibbles(a[4 + i]) ^ key;
        key = rotateKey(key);
        sum += plain[i];
    }
    const std::uint8_t sum1 = a[4 + kPageSize];
    const std::uint8_t sum2 = a[5 + kPageSize];
    // Example: a page of all zero bytes needs sums 0x00 and 0xA5.
    const bool sumsGood = sum1 == (sum & 0xFF) && sum2 == ((165 + sum) & 0xFF);
    std::string line = "WritePage " + hex32(addr);
    // This fault comes before the address check: the page is neither written nor answered,
    // whatever its address.
    if (faults.noCrAtPage >= 0 && number == static_cast<std::uint64_t>(faults.noCrAtPage)) {
        logLine(line + "  (no answer: fault)");
        return;
    }
    std::uint8_t reply = kCR;
    // Must be page-aligned, above the bootloader and inside flash: 0x1FF00 is accepted, 0x0F00 and
    // 0x1080 are refused.
    if (addr % kPageSize != 0 || addr < kApplicationBase || addr + kPageSize > flash.size()) {
        ++pagesRefused;
        reply = kRefused;
        line += "  (refused: address)";
    } else if (!sumsGood && faults.refuseBadSum) {
        ++pagesRefused;
        reply = kRefused;
        line += "  (refused: bad sum)";
    } else {
        programPage(addr, plain, line);
        if (!sumsGood) line += "  (bad sum, written anyway)";
        // Writing the first application page changes the name and version that applicationInFlash
        // reports.
        if (addr == kApplicationBase) line += "  (application now " + applicationInFlash() + ")";
    }
    logLine(line);
    if (answer) sendRaw(&reply, 1);
}

void SimCore::programPage(std::uint32_t addr, const Page& plain, std::string& line) {
    bool unerased = false;
    // The stuck bit applies only to the configured page and, unless stuckBitAlways is set, only
    // while the one write since power-on has not happened.
    bool stuck = faults.stuckBitPage == static_cast<std::int64_t>(addr) &&
                 (faults.stuckBitAlways || !stuckBitLeft_);
    for (std::size_t i = 0; i < kPageSize; ++i) {
        auto& cell = flash[addr + i];
        // Checked before programByte changes the cell, so it reflects what was there before this
        // write.
        unerased = unerased || cell != 0xFF;
        programByte(cell, plain[i], stuck, line);
    }
    ++pagesWritten;
    if (unerased) {
        ++writesOverUnerased;
        line += "  (over unerased flash)";
    }
}

} // namespace corbel::sim
