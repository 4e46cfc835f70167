#pragma once

// A program on a real pseudo-terminal with the simulator at the far end:
// the real serial port object, its event thread, and the 20 ms link clock
// on the event loop, as in the running program. The simulator runs in a
// thread of its own; programCpu() leaves that thread out.

#include <string>

#include "bench/support/programside.h"
#include "bench/support/threadcpu.h"
#include "sim/host.h"

namespace corbel::bench {

struct RealLine {
    explicit RealLine(const sim::HostConfig& config) : host(config) {
        const std::set<pid_t> before = threadIds();
        const std::string path = host.start();
        simThread = newThread(before, threadIds());
        side.open(path);
    }
    std::uint64_t bytesExchanged() const { return host.bytesSent() + host.bytesReceived(); }
    // CPU seconds of the program's threads (main and serial event thread).
    double programCpu() const { return programCpuSeconds(simThread); }

    // In this order, so that the port closes before the simulator stops.
    sim::SimHost host;
    ProgramSide side;
    Program& program = side.program;
    pid_t simThread = 0; // the simulator's thread, 0 if it could not be told apart
};

} // namespace corbel::bench
