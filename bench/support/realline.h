#pragma once

// A program on a real pseudo-terminal with the simulator at the far end:
// the real serial port object, its event thread, and the 20 ms link clock
// on the event loop, as in the running program.

#include <ctime>
#include <string>

#include <QTimer>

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
        const std::string path = host.start();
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

    sim::SimHost host;
    Program program;
    QTimer timer2;
};

} // namespace corbel::bench
