#pragma once

// The program's side of a benchmark line: the real serial port opened on a
// device and the 20 ms link clock on the event loop, as in the running
// program; and a table to transfer.

#include <string>

#include <QTimer>

#include "bench/support/threadcpu.h"
#include "core/program.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"

namespace corbel::bench {

// Channel n at 118000 + 25n kHz, named "CH<n>", type "APP": every record
// different, so a shifted or lost channel shows.
inline void NumberedChannels(Program& program) {
    ResetFrequencyTable(program.table);
    for (int n = 0; n < ChannelCount; ++n) {
        ChannelRecord& r = program.table[static_cast<std::size_t>(n)];
        r.frequency = 118000 + 25 * n;
        StoreShortText(QString("CH%1").arg(n), r.nameLength, r.name);
        StoreShortText("APP", r.typeLength, r.type);
    }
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
        program.link.setPortAvailable(true);
        timer2.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer2, &QTimer::timeout, [this] { program.link.Timer2Timer(); });
        timer2.start(20);
    }

    Program program;
    QTimer timer2;
};

} // namespace corbel::bench
