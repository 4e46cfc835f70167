// CPU time of the program's threads as a share of wall time while
// commands wait on a silent transceiver. A wait that pumps without blocking
// shows close to 100 %. The in-process simulator's thread is left out.

#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QTimer>

#include "bench/support/realline.h"

constexpr double GoalPercent = 1.0;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int commands = argc > 1 ? std::atoi(argv[1]) : 10;

    corbel::sim::HostConfig config;
    config.broadcastMs = 0;
    corbel::bench::RealLine line(config);
    line.host.withCore([](corbel::sim::SimCore& core) { core.faults.silent = true; });
    corbel::DeviceLink& link = line.program.link;

    const double wall0 = corbel::bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = line.programCpu();
    int failed = 0;
    for (int i = 0; i < commands; ++i) {
        link.RequestStatus();
        if (!link.statusReplyFlag()) ++failed;
    }
    const double wall = corbel::bench::seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = line.programCpu() - cpu0;

    std::printf("silent transceiver: %d of %d commands failed in %.2f s wall (%.0f ms each)\n",
                failed, commands, wall, wall * 1000.0 / commands);
    const double percent = 100.0 * cpu / wall;
    std::printf("CPU time of the program's threads %.3f s = %.2f %% of wall time (goal: at most "
                "%.0f %%)\n",
                cpu, percent, GoalPercent);
    std::printf("KEY CPU %.2f %% while waiting\n", percent);
    return failed == commands && percent <= GoalPercent ? 0 : 1;
}
