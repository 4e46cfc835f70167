/*
 * Splits the raw bytes a program wrote into bootloader messages, one Sent per message, so tests
 * can compare commands rather than bytes. parse reads the command byte at the current position and
 * jumps over that command's fixed length; any byte it does not know becomes a '?' entry that holds
 * the byte itself.
 */
#pragma once

// The bootloader messages the program sent, taken apart.

#include <cstdint>
#include <vector>

namespace corbel::test {

struct Sent {
    char command;          // 'Q' programming request, 'R', 's', 'E', 'W', '?' anything else
    std::uint32_t address; // sector number for 'E'
};

inline std::vector<Sent> parse(const std::vector<std::uint8_t>& w) {
    std::vector<Sent> out;
    std::size_t i = 0;
    // Reads four bytes as a big-endian number, so 00 00 10 00 gives 0x1000.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{w[at]} << 24) | (std::uint32_t{w[at + 1]} << 16) |
               (std::uint32_t{w[at + 2]} << 8) | w[at + 3];
    };
    while (i < w.size()) {
        switch (w[i]) {
        case 0x1B:
            out.push_back({'Q', 0});
            i += 6;
            break;
        case 'R':
            out.push_back({'R', be32(i + 1)});
            i += 5;
            break;
        case 's':
            out.push_back({'s', 0});
            i += 1;
            break;
        case 'E':
            // The single byte after 'E' is taken as the sector number.
            out.push_back({'E', w[i + 1]});
            i += 2;
            break;
        case 'W':
            out.push_back({'W', be32(i + 1)});
            // A write message spans 263 bytes in all: the command byte, the four-byte address and
            // 258 more bytes.
            i += 263;
            break;
        default:
            out.push_back({'?', w[i]});
            i += 1;
            break;
        }
    }
    return out;
}

} // namespace corbel::test
