#pragma once

// CPU time and wake-ups of the program's own threads while an in-process
// simulator runs in a thread of its own: the process's figures minus that
// thread's.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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

// Times a thread of this process has blocked and woken again so far (its
// voluntary context switches; -1 when the thread is gone). A wait that
// blocks until the next event wakes once per event; one that naps in short
// slices wakes at every slice, whether or not anything happened.
inline long threadWakeups(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    std::FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    long count = -1;
    char line[256];
    constexpr char Key[] = "voluntary_ctxt_switches:";
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, Key, sizeof Key - 1) == 0) {
            count = std::atol(line + sizeof Key - 1);
            break;
        }
    }
    std::fclose(f);
    return count;
}

// Wake-ups of every thread of this process but `excluded`, counted from
// the readings in `since` (thread id -> wake-ups, updated in place).
// Threads that start or end between two readings count from when they
// were first seen, which only ever makes the figure smaller.
inline long programWakeupsSince(std::map<pid_t, long>& since, pid_t excluded) {
    long woken = 0;
    for (const pid_t tid : threadIds()) {
        if (tid == excluded) continue;
        const long now = threadWakeups(tid);
        if (now < 0) continue;
        const auto it = since.find(tid);
        if (it != since.end()) woken += now - it->second;
        since[tid] = now;
    }
    return woken;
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
