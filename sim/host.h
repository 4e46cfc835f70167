#pragma once

// Puts a SimCore on a pseudo-terminal (or a given device) and runs it in
// a thread of its own: paced output at a baud rate, periodic status
// broadcasts, fault injection, and a hang-up control.

#include <functional>
#include <memory>
#include <string>

#include "sim/core.h"

namespace corbel::sim {

struct HostConfig {
    std::string device;          // empty: open a new pseudo-terminal
    int baud = 9600;             // pace both directions at this rate; 0: as fast as possible
    int broadcastMs = 1000;      // status broadcast period; 0: none
    bool startInBootloader = false;
    bool logFrames = false;      // print each decoded received frame to stderr
};

class SimHost {
public:
    explicit SimHost(HostConfig config = {});
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Opens the line and starts the thread; returns the path the program
    // opens (the pseudo-terminal's slave), or throws std::runtime_error.
    std::string start();
    void stop();
    const std::string& path() const;

    // Runs fn on the simulator thread with the core locked; use it to read
    // or change the core (faults, channels, flash) while running.
    void withCore(const std::function<void(SimCore&)>& fn);
    // Simulated power-on into the bootloader / back to normal.
    void powerOnBootloader();
    void powerOnNormal();
    // Closes the line as an unplugged adapter would (the slave sees a hang-up).
    void hangUp();
    // Bytes sent and received so far.
    std::uint64_t bytesSent() const;
    std::uint64_t bytesReceived() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corbel::sim
