#pragma once

// Receiver side of the transceiver's bootloader dialogue. While the link's
// bootloader mode flag is set every received byte comes here instead of to
// the frame decoder.
//
// States: 0 waiting for "O", 1 "O" seen, 2 "OK" seen, 3 programming request
// sent and waiting for "#", 4 "#" received, 5 confirmed by the 10 ms timer,
// 6 bootloader ready: replies are collected into the buffer.
//
// Bootloader messages (addresses 32-bit big-endian):
//   prompt               <- "O" "K" CR
//   programming request  -> 1B 1B "QZXV"             <- "#"
//   ReadMemory           -> "R" addr                 <- 256 bytes, first 128 scrambled
//   IdentifyChip         -> "s"                      <- 4 bytes
//   EraseSector          -> "E" sector               <- 1 byte
//   WritePage            -> "W" addr data[256] s1 s2 <- CR on success

#include <array>
#include <cstdint>

namespace corbel {

class DeviceLink;

class BootloaderSession {
  public:
    static constexpr int BufferSize = 256;
    static constexpr std::uint8_t KeyStart = 0x5B;

    explicit BootloaderSession(DeviceLink& link) : link_(link) {}

    // One received byte.
    void receive(std::uint8_t byte);
    // One 10 ms step: confirms state 4 and runs the update countdown.
    void tick();
    // Loads the update countdown (in 10 ms steps) and clears the flag.
    void arm(std::uint16_t steps) {
        updateCountdown = steps;
        updateTimeout = false;
    }
    // Scrambles one byte for the bootloader with the rotating transfer key.
    std::uint8_t ScrambleByte(std::uint8_t b);
    void resetKey() { transferKey = KeyStart; }

    std::uint8_t state = 0;
    std::array<std::uint8_t, BufferSize> buffer{};
    std::uint16_t receiveIndex = 0;
    std::uint16_t expectedCount = 0;
    std::uint16_t updateCountdown = 0;
    bool updateTimeout = false;
    std::uint8_t transferKey = KeyStart;

  private:
    DeviceLink& link_;
};

} // namespace corbel
