#pragma once

// The paced simulator (paced_sim) as a process of its own, so that its
// thread neither shares the program's figures nor competes inside its
// process, and the pieces of the line it recorded.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "bench/support/programside.h"
#include "core/program.h"

namespace corbel::bench {

struct SimPiece {
    bool fed = false; // request bytes handed to the radio; else reply bytes written
    int count = 0;
    double dueFirst = 0, dueLast = 0, at = 0; // seconds of the monotonic clock
};

class SimProcess {
  public:
    // realTime: the simulator asks for real-time scheduling. The
    // environment variable PACED_SIM may name another build of it.
    explicit SimProcess(int baud, bool realTime = false) {
        const QString path = qEnvironmentVariable("PACED_SIM", QStringLiteral(PACED_SIM_PATH));
        QStringList args{"--baud", QString::number(baud)};
        if (realTime) args << "--real-time";
        process_.start(path, args);
        if (!process_.waitForStarted(5000)) {
            std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(path));
            std::exit(2);
        }
        port_ = readLine().trimmed().mid(5).toStdString();
        realTime_ = readLine().trimmed() == "SCHED real-time";
        if (port_.empty()) {
            std::fprintf(stderr, "the simulator gave no port: %s\n", qPrintable(path));
            std::exit(2);
        }
    }
    ~SimProcess() {
        process_.write("quit\n");
        if (!process_.waitForFinished(3000)) process_.kill();
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& port() const { return port_; }
    bool realTime() const { return realTime_; }

    // Every piece since the last call.
    std::vector<SimPiece> trace() {
        std::vector<SimPiece> out;
        process_.write("trace\n");
        for (;;) {
            const QByteArray line = readLine();
            if (line.isEmpty() || line.startsWith("END")) break;
            char kind = 0;
            unsigned count = 0;
            long long first = 0, last = 0, at = 0;
            if (std::sscanf(line.constData(), "%c %u %lld %lld %lld", &kind, &count, &first, &last,
                            &at) == 5)
                out.push_back(
                    {kind == 'F', static_cast<int>(count), first * 1e-9, last * 1e-9, at * 1e-9});
        }
        return out;
    }
    // The first 4 bytes (the frequency) of each channel.
    std::vector<std::uint8_t> channelFrequencies() {
        process_.write("channels\n");
        const QByteArray bytes = QByteArray::fromHex(readLine().trimmed().mid(9));
        return {bytes.begin(), bytes.end()};
    }
    std::uint64_t bytesExchanged() {
        std::uint64_t n = 0;
        for (const SimPiece& p : trace()) n += static_cast<std::uint64_t>(p.count);
        return n;
    }

  private:
    QByteArray readLine() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(5000)) return {};
        return process_.readLine();
    }
    QProcess process_;
    std::string port_;
    bool realTime_ = false;
};

// A program on a real pseudo-terminal with the simulator process at the far
// end: the real serial port object, its event thread, and the 20 ms link
// clock on the event loop, as in the running program.
struct ProcessLine {
    explicit ProcessLine(int baud) : sim(baud), side(sim.port()) {}

    // In this order, so that the port closes before the simulator goes.
    SimProcess sim;
    ProgramSide side;
    Program& program = side.program;
};

} // namespace corbel::bench
