#pragma once

// Builds firmware containers for the tests. The scrambling here is written
// out on its own, so a wrong key in the program does not go unnoticed.

#include <cstdint>
#include <optional>

#include <QByteArray>

namespace corbel::test {

inline QByteArray markerBytes() {
    return QByteArray("H") + QByteArray("TRSW");
}

inline QByteArray scrambled(const QByteArray& plain) {
    QByteArray out = plain;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto key = static_cast<std::uint8_t>(((i % 256) ^ 0x3D) + 0xD2);
        out[i] = static_cast<char>(static_cast<std::uint8_t>(out[i]) ^ key);
    }
    return out;
}

inline QByteArray le32(std::int32_t v) {
    QByteArray b(4, '\0');
    for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * k));
    return b;
}

// Marker, length (the plain image's size unless given), reserved value,
// scrambled image.
inline QByteArray container(const QByteArray& plain, std::optional<std::int32_t> length = {}) {
    const std::int32_t n = length.value_or(static_cast<std::int32_t>(plain.size()));
    return markerBytes() + le32(n) + le32(0x12345678) + scrambled(plain);
}

// Deterministic filler without the letter 'H', so no marker can hide in it.
inline QByteArray filler(qsizetype size, std::uint32_t seed) {
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        auto b = static_cast<char>(seed >> 16);
        out[i] = b == 'H' ? 'h' : b;
    }
    return out;
}

} // namespace corbel::test
