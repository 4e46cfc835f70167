// corbel-cli as a separate process against the simulator on a
// pseudo-terminal:
//  - its CPU share while it waits on a silent radio (goal: at most 1 %);
//  - download and upload paced at 9600 baud, wall time over the line time of
//    every byte exchanged (goal: at most 1.05);
//  - a flash of the image it carries, paced at 9600 baud (goal: at most 1.02);
//  - the same with --verify, and what the read-back adds (the figure the
//    README and the update dialog's tooltip give), and the read-only verify
//    of the unit just flashed (goal for both: at most 1.02).
// The wall time runs from the first byte the radio receives to the end of
// the process; the whole run, start-up included, is shown beside it.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/host.h"

extern char** environ;

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Result {
    int code = -1;
    double wall = 0;      // first byte at the radio to the end
    double wholeWall = 0; // start to end
    double cpu = 0;
    std::uint64_t bytes = 0;
};

Result run(corbel::sim::SimHost& host, std::vector<std::string> args) {
    args.insert(args.begin(), {CORBEL_CLI_PATH, "--device", host.path(), "--quiet"});
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::uint64_t bytes0 = host.bytesSent() + host.bytesReceived();
    const std::uint64_t received0 = host.bytesReceived();
    Result r;
    const double start = now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return r;
    double first = 0;
    int status = 0;
    rusage usage{};
    // The bench polls; the program under test must not.
    for (;;) {
        if (first == 0 && host.bytesReceived() > received0) first = now();
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    const double end = now();
    posix_spawn_file_actions_destroy(&actions);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.wholeWall = end - start;
    r.wall = first > 0 ? end - first : r.wholeWall;
    r.cpu = cpuSeconds(usage);
    r.bytes = host.bytesSent() + host.bytesReceived() - bytes0;
    return r;
}

std::unique_ptr<corbel::sim::SimHost> sim(int baud, bool bootloader) {
    corbel::sim::HostConfig config;
    config.baud = baud;
    config.broadcastMs = 0;
    config.startInBootloader = bootloader;
    auto host = std::make_unique<corbel::sim::SimHost>(config);
    host->start();
    return host;
}

bool paced(const char* what, const Result& r, double goal) {
    const double lineTime = static_cast<double>(r.bytes) * 10.0 / 9600.0;
    const double ratio = r.wall / lineTime;
    std::printf("corbel-cli %-14s 9600 baud: exit %d, %llu bytes, line time %.3f s, wall %.3f s, "
                "ratio %.4f (goal: at most %.2f); with start-up %.3f s, ratio %.4f; CPU %.1f %%\n",
                what, r.code, static_cast<unsigned long long>(r.bytes), lineTime, r.wall, ratio,
                goal, r.wholeWall, r.wholeWall / lineTime, 100.0 * r.cpu / r.wholeWall);
    return r.code == 0 && ratio <= goal;
}

} // namespace

int main(int argc, char** argv) {
    const bool withFlash = !(argc > 1 && std::string(argv[1]) == "--no-flash");
    bool ok = true;

    {
        auto host = sim(9600, false);
        host->withCore([](corbel::sim::SimCore& core) { core.faults.silent = true; });
        const Result r = run(*host, {"status", "--wait", "5"});
        const double share = 100.0 * r.cpu / r.wholeWall;
        std::printf("corbel-cli status on a silent radio: exit %d after %.2f s, CPU %.2f %% "
                    "(goal: at most 1 %%)\n",
                    r.code, r.wholeWall, share);
        ok = ok && r.code == 1 && share <= 1.0;
    }

    const std::string list = "/tmp/bench-cli-" + std::to_string(getpid()) + ".dat";
    {
        auto host = sim(9600, false);
        ok = paced("download", run(*host, {"download", list}), 1.05) && ok;
    }
    {
        auto host = sim(9600, false);
        ok = paced("upload", run(*host, {"upload", list}), 1.05) && ok;
    }
    std::remove(list.c_str());

    if (withFlash) {
        double plain = 0;
        {
            auto host = sim(9600, true);
            const Result r = run(*host, {"flash", "--yes", "--wait", "10"});
            plain = r.wall;
            ok = paced("flash", r, 1.02) && ok;
        }
        auto host = sim(9600, true);
        const Result r = run(*host, {"flash", "--yes", "--verify", "--wait", "10"});
        ok = paced("flash --verify", r, 1.02) && ok;
        std::uint64_t pages = 0;
        host->withCore([&](corbel::sim::SimCore& core) { pages = core.pagesWritten; });
        std::printf("corbel-cli flash --verify adds %.1f s for %llu pages (%.3f s a page)\n",
                    r.wall - plain, static_cast<unsigned long long>(pages),
                    pages > 0 ? (r.wall - plain) / static_cast<double>(pages) : 0.0);
        host->powerOnBootloader();
        const Result v = run(*host, {"verify", "--wait", "10"});
        ok = paced("verify", v, 1.02) && ok;
    }
    return ok ? 0 : 1;
}
