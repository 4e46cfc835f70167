/*
 * Byte-order helpers and number text shared by the simulator core. The readers take a pointer to
 * at least 2 or 4 bytes and build a value from them without caring about the host's byte order;
 * putLe32 writes the same layout that le32 reads back.
 */
#pragma once

// Byte order and number texts shared by the simulator core's parts.

#include <cstdint>
#include <cstdio>
#include <string>

namespace corbel::sim {

// Both directions of the link begin a frame with this byte.
constexpr std::uint8_t kStart = 0x02; // first byte of every frame, both ways
constexpr std::uint8_t kSync = 0x05;

// The bytes are joined as unsigned and only then cast, so FF FF FF FF reads as -1.
inline std::int32_t le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// The value is written as unsigned, so -1 gives FF FF FF FF, the inverse of le32.
inline void putLe32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

// For example, 255 gives "0x000000FF": ten characters and the terminator fit the 16-byte buffer.
inline std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

} // namespace corbel::sim
