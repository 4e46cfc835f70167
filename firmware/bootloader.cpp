/*
 * Drives a bootloader handshake byte by byte. receive() waits for "OK" followed by a carriage
 * return, answers with ProgrammingRequest, then waits for '#'. tick() moves state 4 on to 5 and
 * counts updateCountdown down to set updateTimeout. In state 6 incoming bytes fill buffer while
 * expectedCount lasts, and ScrambleByte encodes bytes with a key that rotates after each byte.
 */
#include "firmware/bootloader.h"

#include "link/protocol.h"

namespace corbel {

namespace {
constexpr std::uint8_t ProgrammingRequest[6] = {0x1B, 0x1B, 'Q', 'Z', 'X', 'V'};

bool resetsDetector(std::uint8_t b) {
    // Any of these sends the detector back to waiting for a prompt.
    return b == 0xAD || b == 0xAF || b == 0xB0 || b == 0xB8 || b == 0xE4;
}
} // namespace

void BootloaderSession::receive(std::uint8_t byte) {
    switch (state) {
    case 0:
        if (byte == 'O') state = 1;
        return;
    case 1:
        state = byte == 'K' ? 2 : 0;
        return;
    case 2:
        if (byte == 0x0D) {
            link_.SendRaw(ProgrammingRequest, sizeof ProgrammingRequest);
            state = 3;
        } else {
            state = 0;
        }
        return;
    case 3:
        if (byte == '#') {
            state = 4;
        } else if (resetsDetector(byte)) {
            state = 0;
        }
        return;
    case 6:
        if (expectedCount == 0) return;
        // Bytes past BufferSize still advance receiveIndex and use up expectedCount but are not
        // stored.
        if (receiveIndex < BufferSize) buffer[receiveIndex] = byte;
        ++receiveIndex;
        --expectedCount;
        return;
    default: // 4 and 5: waiting for the timers
        return;
    }
}

void BootloaderSession::tick() {
    if (state == 4) state = 5;
    if (updateCountdown > 0 && --updateCountdown == 0) updateTimeout = true;
}

std::uint8_t BootloaderSession::ScrambleByte(std::uint8_t b) {
    const std::uint8_t x = b ^ transferKey;
    transferKey = static_cast<std::uint8_t>((transferKey << 1) | (transferKey >> 7));
    // For example, b 0x12 with key 0x81 gives x 0x93 and returns 0x39, and the key rotates to
    // 0x03.
    return static_cast<std::uint8_t>((x << 4) | (x >> 4));
}

} // namespace corbel
