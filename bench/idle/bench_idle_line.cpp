// The program at rest on a live line against a bare C loop on the same
// line: corbel-sim broadcasts once a second, and in turn the bare loop
// (idle_bareloop: the line opened 9600 8N1 raw, polled with a 20 ms tick,
// read as it comes) and the program (`corbel --port COM1=...`, its port
// open, offscreen) listen for the same time. Both are processes of their
// own; their CPU time is read from the kernel's per-thread run time
// (/proc/PID/task/*/schedstat) and their wake-ups from the voluntary
// context switches of every thread, from a second after the port opened.
// Rounds alternate, so both see the same machine within the same minute.
//
// Goal: the program's CPU time at most 1.3 times the bare loop's.
//
// usage: bench_idle_line [seconds per turn, default 12] [rounds, default 2]

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "bench/support/corbelsim.h"

extern char** environ;

namespace {

constexpr double Goal = 1.3;
constexpr int BroadcastBytes = 44; // 02 05 00 and 41 bytes

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void sleepFor(double seconds) {
    timespec ts{static_cast<time_t>(seconds),
                static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// CPU seconds and wake-ups of every thread of a process so far.
struct Reading {
    double cpu = 0;
    long wakeups = 0;
};

Reading readProcess(pid_t pid) {
    Reading r;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return r;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string task = tasks + "/" + e->d_name;
        if (std::FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) r.cpu += static_cast<double>(ns) * 1e-9;
            std::fclose(f);
        }
        if (std::FILE* f = std::fopen((task + "/status").c_str(), "r")) {
            char line[256];
            constexpr char Key[] = "voluntary_ctxt_switches:";
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, Key, sizeof Key - 1) == 0)
                    r.wakeups += std::atol(line + sizeof Key - 1);
            }
            std::fclose(f);
        }
    }
    closedir(d);
    return r;
}

std::string loadAverage() {
    char text[128] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s = text;
    // The three averages only.
    for (int fields = 0, i = 0; i < static_cast<int>(s.size()); ++i) {
        if (s[static_cast<std::size_t>(i)] == ' ' && ++fields == 3)
            return s.substr(0, static_cast<std::size_t>(i));
    }
    return s;
}

struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output
};

Child spawn(const std::vector<std::string>& args, const std::string& folder) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = args;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    Child c;
    const int rc = posix_spawn(&c.pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {};
    }
    c.out = out[0];
    return c;
}

// What the child wrote until it closed its output or `seconds` passed.
std::string readUntil(int fd, const char* text, double seconds) {
    std::string got;
    const double end = now() + seconds;
    char buf[256];
    while (got.find(text) == std::string::npos) {
        const double left = end - now();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Whether the process holds `device` open (the program opens its port
// once its window is up).
bool holds(pid_t pid, const std::string& device) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        char target[512];
        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == device) found = true;
    }
    closedir(d);
    return found;
}

void end(Child& c) {
    if (c.pid <= 0) return;
    kill(c.pid, SIGTERM);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.pid = -1;
}

struct Turn {
    double wall = 0, cpu = 0, broadcasts = 0;
    long wakeups = 0;
};

struct Totals {
    Turn sum;
    void add(const Turn& t) {
        sum.wall += t.wall;
        sum.cpu += t.cpu;
        sum.broadcasts += t.broadcasts;
        sum.wakeups += t.wakeups;
    }
    double percent() const { return 100.0 * sum.cpu / sum.wall; }
    double wakeupsPerSecond() const { return static_cast<double>(sum.wakeups) / sum.wall; }
    // Every wake-up, ticks included, over the broadcasts (one a second).
    double wakeupsPerBroadcast() const { return static_cast<double>(sum.wakeups) / sum.broadcasts; }
};

// Listens with `c` for `seconds`, a second after it is ready.
Turn measure(pid_t pid, corbel::bench::CorbelSimProcess& sim, double seconds) {
    sleepFor(1.0);
    Turn t;
    const long long sent0 = sim.stats()["sent"];
    const Reading r0 = readProcess(pid);
    const double t0 = now();
    sleepFor(seconds);
    const Reading r1 = readProcess(pid);
    t.wall = now() - t0;
    t.broadcasts = static_cast<double>(sim.stats()["sent"] - sent0) / BroadcastBytes;
    t.cpu = r1.cpu - r0.cpu;
    t.wakeups = r1.wakeups - r0.wakeups;
    return t;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;

    QTemporaryDir exeDir, runDir;
    const QString program = exeDir.filePath("corbel");
    // CORBEL_PROGRAM may name another build of the program (an earlier one).
    const QString source =
        qEnvironmentVariable("CORBEL_PROGRAM", QStringLiteral(CORBEL_PROGRAM_PATH));
    if (!QFile::copy(source, program)) {
        std::fprintf(stderr, "bench_idle_line: cannot copy %s\n", qPrintable(source));
        return 2;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    corbel::bench::CorbelSimProcess sim;
    if (!sim.start({"--broadcast-ms", "1000"})) {
        std::fprintf(stderr, "bench_idle_line: cannot start %s\n", CORBEL_SIM_EXECUTABLE);
        return 2;
    }
    const std::string device = sim.path();
    const std::string folder = runDir.path().toStdString();
    const std::string loadBefore = loadAverage();

    Totals bare, corbel;
    for (int round = 1; round <= rounds; ++round) {
        Child loop = spawn({CORBEL_BARE_LOOP, device}, folder);
        if (readUntil(loop.out, "READY\n", 5).find("READY\n") == std::string::npos) {
            std::fprintf(stderr, "bench_idle_line: the bare loop did not open %s\n",
                         device.c_str());
            end(loop);
            return 2;
        }
        const Turn b = measure(loop.pid, sim, seconds);
        kill(loop.pid, SIGTERM);
        const std::string said = readUntil(loop.out, "\n", 3);
        end(loop);
        close(loop.out);
        const std::size_t at = said.rfind("READ ");
        const long long heard = at == std::string::npos ? 0 : std::atoll(said.c_str() + at + 5);
        if (heard < static_cast<long long>(b.broadcasts) * BroadcastBytes) {
            std::fprintf(stderr,
                         "bench_idle_line: the bare loop read %lld bytes of %.0f broadcasts\n",
                         heard, b.broadcasts);
            return 2;
        }
        bare.add(b);

        Child corbelChild = spawn({program.toStdString(), "--port", "COM1=" + device}, folder);
        const double deadline = now() + 20;
        while (corbelChild.pid > 0 && !holds(corbelChild.pid, device) && now() < deadline)
            sleepFor(0.05);
        if (!holds(corbelChild.pid, device)) {
            std::fprintf(stderr, "bench_idle_line: the program did not open %s\n", device.c_str());
            end(corbelChild);
            return 2;
        }
        const Turn p = measure(corbelChild.pid, sim, seconds);
        end(corbelChild);
        close(corbelChild.out);
        corbel.add(p);

        std::printf("round %d: bare loop %.3f %% (%.1f wake-ups/s), program %.3f %% (%.1f "
                    "wake-ups/s), %.0f broadcasts each\n",
                    round, 100 * b.cpu / b.wall, static_cast<double>(b.wakeups) / b.wall,
                    100 * p.cpu / p.wall, static_cast<double>(p.wakeups) / p.wall, p.broadcasts);
        std::fflush(stdout);
    }
    const std::string loadAfter = loadAverage();

    const double ratio = corbel.percent() / bare.percent();
    std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAfter.c_str());
    std::printf("bare loop: CPU %.3f %% of wall time, %.1f wake-ups/s, %.1f per broadcast (one "
                "a second, ticks included)\n",
                bare.percent(), bare.wakeupsPerSecond(), bare.wakeupsPerBroadcast());
    std::printf("program:   CPU %.3f %% of wall time, %.1f wake-ups/s, %.1f per broadcast (one "
                "a second, ticks included)\n",
                corbel.percent(), corbel.wakeupsPerSecond(), corbel.wakeupsPerBroadcast());
    std::printf("program / bare loop: CPU x%.2f (goal: at most %.1f)\n", ratio, Goal);
    std::printf("KEY CPU x%.2f of a bare loop (%.2f %% against %.2f %%), %.0f against %.0f "
                "wake-ups per broadcast\n",
                ratio, corbel.percent(), bare.percent(), corbel.wakeupsPerBroadcast(),
                bare.wakeupsPerBroadcast());
    return ratio <= Goal ? 0 : 1;
}
