#pragma once

// The program's side of a benchmark line: the real serial port opened on a
// device and the 20 ms link clock on the event loop, as in the running
// program; and the clock readings the figures are made of.

#include <ctime>
#include <string>

#include <QTimer>

#include "core/program.h"

namespace corbel::bench {

inline double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ProgramSide {
    ProgramSide() = default;
    explicit ProgramSide(const std::string& device) { open(device); }
    ProgramSide(const ProgramSide&) = delete;
    ProgramSide& operator=(const ProgramSide&) = delete;
    ~ProgramSide() {
        timer2.stop();
        program.comm.Close();
    }
    void open(const std::string& device) {
        program.ConfigureComm1();
        program.comm.setDeviceName(device);
        program.comm.Open();
        program.link.portAvailable = true;
        timer2.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer2, &QTimer::timeout, [this] { program.link.Timer2Timer(); });
        timer2.start(20);
    }

    Program program;
    QTimer timer2;
};

} // namespace corbel::bench
