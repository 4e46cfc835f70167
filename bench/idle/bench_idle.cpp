// CPU time as a share of wall time while commands wait on a silent
// transceiver. A wait that pumps without blocking shows close to 100 %.

#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QTimer>

#include "bench/support/realline.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int commands = argc > 1 ? std::atoi(argv[1]) : 10;

    corbel::sim::HostConfig config;
    config.broadcastMs = 0;
    corbel::bench::RealLine line(config);
    line.host.withCore([](corbel::sim::SimCore& core) { core.faults.silent = true; });
    corbel::DeviceLink& link = line.program.link;

    const double wall0 = corbel::bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = corbel::bench::seconds(CLOCK_PROCESS_CPUTIME_ID);
    int failed = 0;
    for (int i = 0; i < commands; ++i) {
        link.RequestStatus();
        if (!link.statusReplyFlag) ++failed;
    }
    const double wall = corbel::bench::seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = corbel::bench::seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;

    std::printf("silent transceiver: %d of %d commands failed in %.2f s wall (%.0f ms each)\n",
                failed, commands, wall, wall * 1000.0 / commands);
    std::printf("CPU time %.3f s = %.2f %% of wall time (goal: at most 1 %%)\n", cpu,
                100.0 * cpu / wall);
    return failed == commands ? 0 : 1;
}
