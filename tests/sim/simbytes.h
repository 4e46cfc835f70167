#pragma once

// Helpers shared by the simulator tests: frames as the program builds
// them, written out independently of the simulator, and a core with what it
// sends and logs collected.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/core.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes frame(std::uint8_t code, const Bytes& payload = {}) {
    Bytes f{0x02, 0x05, code};
    std::uint8_t sum = 0x55 ^ code;
    for (auto b : payload) {
        f.push_back(b);
        sum ^= b;
    }
    f.push_back(sum);
    return f;
}

inline Bytes le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

// A core with its output and its log collected.
struct CoreRig {
    Bytes out;
    std::vector<std::string> lines;
    corbel::sim::SimCore core{
        [this](const std::uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); }};
    CoreRig() {
        core.log = [this](const std::string& l) { lines.push_back(l); };
    }
    // What the core sends in answer to `in`.
    Bytes send(const Bytes& in) {
        out.clear();
        core.receive(in.data(), in.size());
        return out;
    }
    Bytes sendByteByByte(const Bytes& in) {
        out.clear();
        for (auto b : in) core.receive(&b, 1);
        return out;
    }
};

} // namespace simtest
