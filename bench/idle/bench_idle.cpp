// CPU time as a share of wall time while commands wait on a silent
// transceiver. A wait that pumps without blocking shows close to 100 %.

#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QTimer>

#include "link/comm.h"
#include "link/protocol.h"
#include "sim/host.h"

namespace {
double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int commands = argc > 1 ? std::atoi(argv[1]) : 10;

    corbel::sim::HostConfig config;
    config.broadcastMs = 0;
    corbel::sim::SimHost sim(config);
    const std::string path = sim.start();
    sim.withCore([](corbel::sim::SimCore& core) { core.faults.silent = true; });

    corbel::TComm comm;
    corbel::DeviceLink link(&comm);
    comm.setMonitorEvents(corbel::evRxChar | corbel::evTxEmpty);
    comm.setCharsTimeOut(0);
    comm.OnRxChar = [&link](corbel::TCustomComm&, int count) { link.Comm1RxChar(count); };
    comm.setDeviceName(path);
    comm.Open();
    link.portAvailable = true;

    QTimer timer2;
    timer2.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer2, &QTimer::timeout, [&link] { link.Timer2Timer(); });
    timer2.start(20);

    const double wall0 = seconds(CLOCK_MONOTONIC);
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    int failed = 0;
    for (int i = 0; i < commands; ++i) {
        link.RequestStatus();
        if (!link.statusReplyFlag) ++failed;
    }
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;

    comm.Close();
    sim.stop();
    std::printf("silent transceiver: %d of %d commands failed in %.2f s wall (%.0f ms each)\n",
                failed, commands, wall, wall * 1000.0 / commands);
    std::printf("CPU time %.3f s = %.2f %% of wall time (goal: at most 1 %%)\n", cpu,
                100.0 * cpu / wall);
    return failed == commands ? 0 : 1;
}
