/*
 * Fixes the byte layout of one memory channel and of a table of ChannelCount channels. The
 * assertions pin the 20-byte size and every field offset, so a record's bytes in memory are the
 * same bytes stored in the file and sent on the wire.
 */
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace corbel {

static_assert(std::endian::native == std::endian::little,
              "records are stored and sent little-endian as they lie in memory");

// One memory channel, laid out as in the database file and on the wire.
struct ChannelRecord {
    std::int32_t frequency;  // kHz
    std::uint8_t nameLength; // 0..6 valid characters
    char name[6];
    std::uint8_t typeLength;
    char type[6];
    std::uint8_t reserved18;
    std::uint8_t reserved19;
};
// A change that adds padding or moves a field fails to compile here instead of quietly changing
// the file and wire format.
static_assert(sizeof(ChannelRecord) == 20);
static_assert(offsetof(ChannelRecord, frequency) == 0);
static_assert(offsetof(ChannelRecord, nameLength) == 4);
static_assert(offsetof(ChannelRecord, name) == 5);
static_assert(offsetof(ChannelRecord, typeLength) == 11);
static_assert(offsetof(ChannelRecord, type) == 12);
static_assert(offsetof(ChannelRecord, reserved18) == 18);
static_assert(offsetof(ChannelRecord, reserved19) == 19);

constexpr int ChannelCount = 100;
using FrequencyTable = std::array<ChannelRecord, ChannelCount>;

} // namespace corbel
