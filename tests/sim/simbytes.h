#pragma once

// Byte helpers shared by the simulator tests: frames as the program
// builds them, written out independently of the simulator.

#include <cstdint>
#include <cstring>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes frame(std::uint8_t code, Bytes payload = {}) {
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

} // namespace simtest
