#pragma once

// CPU time of the program's own threads while an in-process simulator runs
// in a thread of its own: the process's CPU clock minus that thread's.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include <dirent.h>
#include <sys/types.h>

namespace corbel::bench {

// Thread ids of this process, from /proc/self/task.
inline std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                ids.insert(static_cast<pid_t>(std::atol(e->d_name)));
        }
        ::closedir(d);
    }
    return ids;
}

// The one thread that is in `after` but not in `before`; 0 when there is
// not exactly one.
inline pid_t newThread(const std::set<pid_t>& before, const std::set<pid_t>& after) {
    pid_t found = 0;
    for (const pid_t id : after) {
        if (before.count(id)) continue;
        if (found) return 0;
        found = id;
    }
    return found;
}

// A clock's reading in seconds (0 when it cannot be read).
inline double seconds(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU clock of another thread of this process, given its kernel thread id
// (the encoding pthread_getcpuclockid uses: scheduler clock, per thread).
inline clockid_t threadCpuClock(pid_t tid) {
    return static_cast<clockid_t>((~static_cast<std::uint32_t>(tid) << 3) | 6u);
}

// CPU seconds used so far by every thread of this process but `excluded`
// (0: none excluded). Threads that have ended still count.
inline double programCpuSeconds(pid_t excluded) {
    const double all = seconds(CLOCK_PROCESS_CPUTIME_ID);
    return excluded ? all - seconds(threadCpuClock(excluded)) : all;
}

// Time the hypervisor kept this machine's CPUs from running it ("steal",
// all CPUs together, from /proc/stat; 0 where that is not reported). A
// paced line that stalls for tens of milliseconds on a quiet machine is
// usually this, which neither side of the line can help.
inline double stealSeconds() {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return 0;
    unsigned long long v[8] = {};
    const int got = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                                &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    return got == 8 ? static_cast<double>(v[7]) / 100.0 : 0; // USER_HZ is 100 on Linux
}

} // namespace corbel::bench
