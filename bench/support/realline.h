#pragma once

// A program on a real pseudo-terminal with the simulator at the far end:
// the real serial port object, its event thread, and the 20 ms link clock
// on the event loop, as in the running program. The simulator runs in a
// thread of its own; programCpu() leaves that thread out.

#include <ctime>
#include <string>

#include <QTimer>

#include "bench/support/threadcpu.h"
#include "core/program.h"
#include "sim/host.h"

namespace corbel::bench {

inline double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct RealLine {
    explicit RealLine(const sim::HostConfig& config) : host(config) {
        const std::set<pid_t> before = threadIds();
        const std::string path = host.start();
        simThread = newThread(before, threadIds());
        program.ConfigureComm1();
        program.comm.setDeviceName(path);
        program.comm.Open();
        program.link.portAvailable = true;
        timer2.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer2, &QTimer::timeout, [this] { program.link.Timer2Timer(); });
        timer2.start(20);
    }
    ~RealLine() {
        timer2.stop();
        program.comm.Close();
        host.stop();
    }
    std::uint64_t bytesExchanged() const { return host.bytesSent() + host.bytesReceived(); }
    // CPU seconds of the program's threads (main and serial event thread).
    double programCpu() const { return programCpuSeconds(simThread); }

    sim::SimHost host;
    Program program;
    QTimer timer2;
    pid_t simThread = 0; // the simulator's thread, 0 if it could not be told apart
};

} // namespace corbel::bench
