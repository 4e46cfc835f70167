#pragma once

// Firmware container appended behind the program's own executable file:
//
//   +------------+--------------+-------------------+-------------------+
//   | marker (5) | N (int32 LE) | reserved (uint32) | N scrambled bytes |
//   +------------+--------------+-------------------+-------------------+
//   offset 0       5              9                   13
//
// The marker is the five ASCII bytes "H" followed by "TRSW".
//
// The container is the first place in the file where the marker occurs,
// searched at positions 0..S-6. The marker is never stored whole in the
// program (it would be found there instead of the container): it is joined
// at run time from two pieces.
//
// Scrambling XORs byte i with ((i mod 256) XOR 0x3D) + 0xD2; it is its own
// inverse, so the packer that builds the container uses the same routine.
//
// Plain C++ without Qt: the build-time packer compiles this file too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corbel {

constexpr std::size_t ContainerMarkerSize = 5;
constexpr std::size_t ContainerHeaderSize = 13;
// The image buffer; offset k is flash address 0x1000 + k.
constexpr std::size_t FirmwareImageSize = 0x20000;
// How much of its own file the program reads and searches: 4 MiB + 1.
constexpr std::size_t FirmwareReadBufferSize = 4194305;

// The five marker bytes, joined at run time.
std::array<std::uint8_t, ContainerMarkerSize> ContainerMarker();

// Key byte for image byte i.
constexpr std::uint8_t DescrambleKey(std::size_t i) {
    return static_cast<std::uint8_t>(((i & 0xFF) ^ 0x3D) + 0xD2);
}
// Scrambles or descrambles in place; the key restarts at index 0.
void DescrambleImage(std::span<std::uint8_t> bytes);

// Position of the first marker at 0..size-6, or -1.
std::ptrdiff_t FindContainer(std::span<const std::uint8_t> file);

} // namespace corbel
