// The simulator on a pseudo-terminal, paced, no broadcasts, recording when
// each piece of the line was due and when it was handled. Prints
// "PORT <path>" and "SCHED real-time|normal", then answers commands on stdin:
//   trace     every recorded piece as "F|W count dueFirst dueLast at"
//             (nanoseconds of the monotonic clock), then "END"; clears them
//   channels  "CHANNELS" and the first 4 bytes of each channel in hex
//   quit
// Options: --baud N (default 9600); --real-time: ask for real-time
// scheduling (lowest priority; it sleeps between bytes), normal where that
// is refused. Measured on a loaded machine it halved the simulator's own
// lateness but added as much to the program's turnaround, so it is not the
// default.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <sched.h>

#include "sim/host.h"

using namespace corbel::sim;

namespace {
long long ns(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
} // namespace

int main(int argc, char** argv) {
    HostConfig config;
    config.broadcastMs = 0;
    bool realTime = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc)
            config.baud = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--real-time") == 0)
            realTime = true;
    }
    // Set before the host's thread starts, which inherits it.
    if (realTime) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realTime = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }
    std::vector<LineEvent> events;
    events.reserve(1 << 16); // no allocation on the simulator's thread while tracing
    config.lineTrace = [&events](const LineEvent& e) {
        if (events.size() < events.capacity()) events.push_back(e);
    };
    SimHost host(config);
    try {
        std::printf("PORT %s\nSCHED %s\n", host.start().c_str(), realTime ? "real-time" : "normal");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paced_sim: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line == "trace") {
            std::vector<LineEvent> copy;
            host.withCore([&](SimCore&) {
                copy.assign(events.begin(), events.end());
                events.clear();
            });
            for (const LineEvent& e : copy)
                std::printf("%c %u %lld %lld %lld\n", e.kind == LineEvent::Fed ? 'F' : 'W', e.count,
                            ns(e.dueFirst), ns(e.dueLast), ns(e.at));
            std::printf("END\n");
        } else if (line == "channels") {
            std::string hex;
            host.withCore([&](SimCore& core) {
                char buf[3];
                for (const auto& ch : core.channels)
                    for (int k = 0; k < 4; ++k) {
                        std::snprintf(buf, sizeof buf, "%02x",
                                      static_cast<unsigned>(ch[static_cast<std::size_t>(k)]));
                        hex += buf;
                    }
            });
            std::printf("CHANNELS %s\n", hex.c_str());
        }
        std::fflush(stdout);
    }
    host.stop();
    return 0;
}
