#pragma once

// Puts a SimCore on a pseudo-terminal (or a given device) and runs it in
// a thread of its own: paced output at a baud rate, periodic status
// broadcasts, fault injection, and a hang-up control. It feeds the core's
// clock from the steady clock, so the transmitter's watchdog runs in real time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/core.h"

namespace corbel::sim {

// One piece of the line as the simulator handled it: request bytes handed
// to the core, or reply bytes written to the line. `dueFirst`/`dueLast` are
// when the piece's first and last byte finish on the paced line; `at` is
// when the simulator got round to it (later than dueLast: it fell behind).
struct LineEvent {
    enum Kind : std::uint8_t { Fed, Written } kind;
    std::uint32_t count;
    std::chrono::steady_clock::time_point dueFirst, dueLast, at;
};

struct HostConfig {
    std::string device;     // empty: open a new pseudo-terminal
    int baud = 9600;        // pace both directions at this rate (10 bits a byte); 0: unpaced
    int broadcastMs = 1000; // status broadcast period; 0: none
    bool startInBootloader = false;
    bool logFrames = false;    // print each decoded received frame to stderr
    int promptRepeatMs = 1000; // bootloader prompt repeated until the programming request; 0: once
    int chunkGapMs = 2;        // gap between the pieces of the chunk fault
    // If set, a symlink at this path names the line while it is up, as
    // /dev/serial/by-id names a plugged-in adapter; a hang-up removes it.
    std::string linkPath;
    // Called on the simulator's thread with its lock held: keep it short.
    std::function<void(const LineEvent&)> lineTrace;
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
    // Joins the thread and closes everything; safe to call twice.
    void stop();
    const std::string& path() const;

    // Runs fn with the core locked (on the calling thread, while the
    // simulator thread is held off); use it to read or change the core
    // (faults, channels, flash) while running. Anything fn makes the core
    // send goes out paced as usual.
    void withCore(const std::function<void(SimCore&)>& fn);
    // Simulated power-on into the bootloader / back to normal. Output still
    // queued from before the power cycle is thrown away.
    void powerOnBootloader();
    void powerOnNormal();
    // Closes the line as an unplugged adapter would (the slave sees a
    // hang-up). Returns once the line is closed. The simulator keeps
    // running with no line; what it sends is lost.
    void hangUp();
    // Output stops once `bytes` bytes in all have been written to the line,
    // until resumeOutput(); what is sent meanwhile waits in order. A test
    // catches the program with a frame half received this way.
    void pauseOutputAt(std::uint64_t bytes);
    void resumeOutput();
    // Bytes written to / read from the line so far.
    std::uint64_t bytesSent() const;
    std::uint64_t bytesReceived() const;
    // Blocks until at least n bytes have been written to the line (a reader
    // may see them before they are counted); false when the timeout passed.
    bool waitBytesSent(std::uint64_t n, std::chrono::milliseconds timeout);
    // Until the host has read at least n bytes from the line (its input
    // pacing starts there), or the time-out; false on the time-out.
    bool waitBytesReceived(std::uint64_t n, std::chrono::milliseconds timeout);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corbel::sim
