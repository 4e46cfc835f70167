#pragma once

// Goals of a paced frequency transfer: wall time at most 1.05 times the
// line time, and at most 1.02 times on a quiet machine. Quiet: a 1-minute
// load average below 1 before the transfer and no steal time during it (a
// hypervisor's stall lengthens the line as much as any fault of ours).

#include <cstdlib>

namespace corbel::bench {

struct TransferGoal {
    static constexpr double LoadedRatio = 1.05;
    static constexpr double QuietRatio = 1.02;

    static double loadNow() {
        double load[3] = {};
        return getloadavg(load, 3) > 0 ? load[0] : 0;
    }
    static bool quiet(double load, double stealSeconds) { return load < 1.0 && stealSeconds <= 0; }
    static double ratioLimit(double load, double stealSeconds) {
        return quiet(load, stealSeconds) ? QuietRatio : LoadedRatio;
    }
};

} // namespace corbel::bench
