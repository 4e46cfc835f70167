// The bootloader receiver: the prompt detector that answers "OK" CR with the
// programming request, the "#" confirmation, and the reply collection the
// update dialog sets up (256 bytes of memory, 4 of chip id, 1 per erase or
// page), driven the way the dialog's two timers and its requests drive it.
//
// Checked after every step: the state moves only along the dialogue's
// edges, the request goes out whole and only for a prompt, a reply byte
// lands in its slot of the buffer and nowhere else, the update countdown
// times out exactly once it runs down, and the transfer scrambling is a
// one-to-one byte map whose key comes round after eight bytes.

#include <array>
#include <cstring>
#include <memory>

#include "firmware/bootloader.h"
#include "fuzzsupport.h"
#include "link/protocol.h"
#include "tests/support/faketransport.h"

using corbel::BootloaderSession;
using corbel::DeviceLink;
using namespace corbel::fuzz;

namespace {

constexpr std::uint8_t Request[6] = {0x1B, 0x1B, 'Q', 'Z', 'X', 'V'};

bool edgeAllowedOnByte(std::uint8_t from, std::uint8_t to) {
    switch (from) {
    case 0:
        return to == 0 || to == 1;
    case 1:
        return to == 0 || to == 2;
    case 2:
        return to == 0 || to == 3;
    case 3:
        return to == 0 || to == 3 || to == 4;
    default:
        return to == from;
    }
}

void checkScrambling(BootloaderSession& s) {
    // One to one for every key the rotation reaches.
    for (int shift = 0; shift < 8; ++shift) {
        std::array<bool, 256> seen{};
        for (int b = 0; b < 256; ++b) {
            s.resetKey();
            for (int k = 0; k < shift; ++k) s.ScrambleByte(0);
            const std::uint8_t out = s.ScrambleByte(static_cast<std::uint8_t>(b));
            FUZZ_CHECK(!seen[out]);
            seen[out] = true;
        }
    }
    s.resetKey();
    for (int k = 0; k < 8; ++k) s.ScrambleByte(static_cast<std::uint8_t>(k));
    FUZZ_CHECK(s.transferKey == BootloaderSession::KeyStart);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    corbel::test::FakeTransport transport;
    auto link = std::make_unique<DeviceLink>(&transport);
    link->setPortAvailable(true);
    auto session = std::make_unique<BootloaderSession>(*link);

    static bool scramblingChecked = false;
    if (!scramblingChecked) {
        checkScrambling(*session);
        scramblingChecked = true;
    }

    std::array<std::uint8_t, BootloaderSession::BufferSize> buffer{};
    std::uint8_t last[3] = {0, 0, 0}; // the last three bytes received

    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        const std::uint8_t stateBefore = session->state;
        const std::size_t writtenBefore = transport.written.size();
        const std::uint16_t countdownBefore = session->updateCountdown;
        const bool timeoutBefore = session->updateTimeout;

        if (op < 0xC0) {
            // Received bytes: mostly the op byte itself, so the fuzzer can
            // spell the prompt; a run of them in one go now and then.
            const int run = op < 0xB0 ? 1 : 1 + in.byte() % 64;
            for (int r = 0; r < run; ++r) {
                const std::uint8_t b = run == 1 ? op : in.byte();
                const std::uint8_t from = session->state;
                const std::uint16_t index = session->receiveIndex;
                const std::uint16_t expected = session->expectedCount;
                const std::size_t sent = transport.written.size();
                session->receive(b);
                last[0] = last[1];
                last[1] = last[2];
                last[2] = b;
                FUZZ_CHECK(edgeAllowedOnByte(from, session->state));
                if (transport.written.size() != sent) {
                    // A prompt "O" "K" CR, just completed, and nothing else.
                    FUZZ_CHECK(from == 2 && session->state == 3);
                    FUZZ_CHECK(last[0] == 'O' && last[1] == 'K' && last[2] == 0x0D);
                    FUZZ_CHECK(transport.written.size() - sent == sizeof Request);
                    FUZZ_CHECK(
                        std::memcmp(transport.written.data() + sent, Request, sizeof Request) == 0);
                }
                if (from == 3 && session->state == 4) FUZZ_CHECK(b == '#');
                if (from == 6 && expected > 0) {
                    FUZZ_CHECK(session->expectedCount == expected - 1);
                    FUZZ_CHECK(session->receiveIndex == static_cast<std::uint16_t>(index + 1));
                    if (index < BootloaderSession::BufferSize) buffer[index] = b;
                } else {
                    FUZZ_CHECK(session->expectedCount == expected);
                    FUZZ_CHECK(session->receiveIndex == index);
                }
                FUZZ_CHECK(session->buffer == buffer);
            }
        } else {
            switch (op & 7) {
            case 0: // the 10 ms timer
                session->tick();
                if (stateBefore == 4)
                    FUZZ_CHECK(session->state == 5);
                else
                    FUZZ_CHECK(session->state == stateBefore);
                if (countdownBefore > 0) {
                    FUZZ_CHECK(session->updateCountdown == countdownBefore - 1);
                    FUZZ_CHECK(session->updateTimeout == (timeoutBefore || countdownBefore == 1));
                } else {
                    FUZZ_CHECK(session->updateCountdown == 0);
                    FUZZ_CHECK(session->updateTimeout == timeoutBefore);
                }
                break;
            case 1: // the dialog's other timer makes a confirmed bootloader ready
                if (session->state == 5) session->state = 6;
                break;
            case 2:
                session->arm(in.word());
                FUZZ_CHECK(!session->updateTimeout);
                break;
            case 3: { // a request that waits for a reply of a given length
                static constexpr std::uint16_t lengths[4] = {256, 4, 1, 0};
                session->receiveIndex = 0;
                const std::uint8_t pick = in.byte();
                session->expectedCount = pick < 4 ? lengths[pick] : pick;
                break;
            }
            case 4: // the dialog starts over
                session->state = 0;
                break;
            case 5: // a write page clears the reply slot first
                session->buffer[0] = 0xFF;
                buffer[0] = 0xFF;
                break;
            case 6: // the page scrambling between replies
                session->resetKey();
                for (int k = in.byte() % 16; k > 0; --k) session->ScrambleByte(in.byte());
                break;
            default:
                session->receiveIndex = in.word(); // a stale index
                break;
            }
            FUZZ_CHECK(transport.written.size() == writtenBefore);
        }
        FUZZ_CHECK(session->state <= 6);
    }
    FUZZ_CHECK(transport.written.size() % sizeof Request == 0);
    return 0;
}
