#pragma once

// Transceiver simulator core: a pure protocol peer with no I/O of its own.
// Feed it the bytes the program sends; it answers through the output
// callback. The host (host.h) puts it on a pseudo-terminal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corbel::sim {

struct Faults {
    bool silent = false;         // answer nothing at all (broadcasts too)
    int dropEvery = 0;           // drop every k-th reply (0: never)
    int stopAfter = -1;          // answer only the first n commands (-1: always)
    int garbage = 0;             // garbage bytes sent before every frame
    int chunk = 0;               // host: split what is sent into pieces of this size (0: whole)
    int delayMs = 0;             // host: delay every reply by this much
    // Channel path
    int stopAtChannel = -1;      // no answer to Read/WriteChannel for index >= this (-1: off)
    bool ackInsteadOfChannel = false; // answer ReadChannel with a bare acknowledge
    // Bootloader
    bool bootSilent = false;     // bootloader answers nothing
    int noCrAtPage = -1;         // WritePage number k (0-based, counting pages written) gets no CR
    bool refuseBadSum = true;    // a page with a wrong sum is refused (answered with '!')
};

class SimCore {
public:
    using Output = std::function<void(const std::uint8_t* data, std::size_t size)>;
    explicit SimCore(Output output);

    // Bytes from the program, in order, in any split.
    void receive(const std::uint8_t* data, std::size_t size);
    // Sends one status broadcast (the host calls this periodically).
    void sendBroadcast();
    // Simulated power-on into the bootloader: sends "O", "K", CR and
    // from then on speaks the bootloader dialogue instead of frames.
    void powerOnBootloader();
    // Back to the normal device protocol.
    void powerOnNormal();
    bool inBootloader() const { return bootloader_; }

    Faults faults;
    std::array<std::array<std::uint8_t, 20>, 100> channels{}; // channel records
    std::array<std::uint16_t, 6> adc{};                       // ADC model
    std::array<std::uint8_t, 4> chipId{0x40, 0xA1, 0xB2, 0x1F};
    std::vector<std::uint8_t> flash; // 0x20000 bytes, address = index
    std::function<void(const std::string& line)> log; // decoded frames, if set

    // Statistics for tests.
    std::uint64_t commandsReceived = 0;
    std::uint64_t framesSent = 0;
    std::uint64_t pagesWritten = 0;
    std::uint64_t sectorsErased = 0;

private:
    // Implementation state is private to core.cpp.
    struct State;
    void sendFrame(std::uint8_t type, const std::uint8_t* body, std::size_t size);
    Output output_;
    bool bootloader_ = false;
    std::vector<std::uint8_t> rx_;
    std::uint64_t replies_ = 0;
};

} // namespace corbel::sim
