// Start-up time and peak memory of the program against a bare Qt main
// window built with the same flags.
//
// Each run starts a process under QT_QPA_PLATFORM=offscreen with
// CORBEL_STARTUP_PROBE set: it prints a line once its main window has
// first been exposed and then quits. The time is from just before the
// process is spawned to that line; the peak memory is the process's
// maximum resident set (wait4). The program runs as a copy in a folder of
// its own (it reads and writes RADIO.INI beside itself), with its port on
// corbel-sim in a process of its own. Both run in an empty current folder
// and in one of 20,000 files; runs alternate, medians count.
//
// Goals: the program's median start-up time and CPU time each at most 1.2
// times the bare window's, its peak memory at most 1.2 times; in the big folder its CPU
// time at most 1.1 times and its peak memory at most 1 MiB above the empty
// folder's (CPU time, since wall time on a shared machine varies more than
// the tenth looked for).
//
// usage: bench_startup [runs, default 11]; CORBEL_PROGRAM may name another
// build of the program than this build's.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

extern char** environ;

namespace {

constexpr double TimeGoal = 1.2;
constexpr double MemoryGoal = 1.2;
constexpr double FolderTimeGoal = 1.1;
constexpr long FolderMemoryGoalKiB = 1024;
constexpr int FolderFiles = 20000;

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Sample {
    double seconds = -1;
    double cpu = -1; // user and system time of the process, to its end
    long peakKiB = -1;
};

// One start: spawn, wait for the probe's line, reap with the child's rusage.
Sample startOnce(const std::string& exe, const std::vector<std::string>& args,
                 const std::string& folder) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
            std::strncmp(*e, "CORBEL_STARTUP_PROBE=", 21) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    env.emplace_back("CORBEL_STARTUP_PROBE=1");
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);

    const double t0 = now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {};
    }
    Sample s;
    std::string text;
    char buf[256];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.find("CORBEL_STARTUP_PROBE shown") != std::string::npos) {
            s.seconds = now() - t0;
            break;
        }
    }
    if (s.seconds < 0) kill(pid, SIGKILL);
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    s.peakKiB = usage.ru_maxrss;
    s.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return s;
}

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::vector<double> seconds;
    std::vector<double> cpus;
    std::vector<long> peaks;
    bool ok = true;
    void add(const Sample& s) {
        ok = ok && s.seconds >= 0;
        seconds.push_back(s.seconds);
        cpus.push_back(s.cpu);
        peaks.push_back(s.peakKiB);
    }
    double time() const { return median(seconds); }
    double cpu() const { return median(cpus); }
    long peak() const { return median(peaks); }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    QTemporaryDir exeDir, emptyDir, bigDir;
    const QString program = exeDir.filePath("corbel");
    // CORBEL_PROGRAM may name another build of the program (an earlier one).
    const QString source =
        qEnvironmentVariable("CORBEL_PROGRAM", QStringLiteral(CORBEL_PROGRAM_PATH));
    if (!QFile::copy(source, program)) {
        std::fprintf(stderr, "bench_startup: cannot copy %s\n", qPrintable(source));
        return 2;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    for (int i = 0; i < FolderFiles; ++i) {
        QFile f(bigDir.filePath(QString("file%1.dat").arg(i, 5, 10, QChar('0'))));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "bench_startup: cannot fill %s\n", qPrintable(bigDir.path()));
            return 2;
        }
    }

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(CORBEL_SIM_EXECUTABLE), {});
    QByteArray first;
    if (sim.waitForStarted(5000)) {
        while (!sim.canReadLine() && sim.waitForReadyRead(5000)) {
        }
        first = sim.readLine().trimmed();
    }
    if (!first.startsWith("PORT ")) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", CORBEL_SIM_EXECUTABLE);
        return 2;
    }
    const std::string port = "COM1=" + first.mid(5).toStdString();

    const std::string bare = CORBEL_BARE_WINDOW, corbel = program.toStdString();
    const std::string empty = emptyDir.path().toStdString(), big = bigDir.path().toStdString();
    Series bareEmpty, bareBig, corbelEmpty, corbelBig;
    startOnce(bare, {}, empty); // warm the file cache for both
    startOnce(corbel, {"--port", port}, empty);
    for (int r = 0; r < runs; ++r) {
        bareEmpty.add(startOnce(bare, {}, empty));
        corbelEmpty.add(startOnce(corbel, {"--port", port}, empty));
        bareBig.add(startOnce(bare, {}, big));
        corbelBig.add(startOnce(corbel, {"--port", port}, big));
        std::printf("run %d: bare %.1f ms %ld KiB, program %.1f ms %ld KiB; in %d files: bare "
                    "%.1f ms %ld KiB, program %.1f ms %ld KiB\n",
                    r + 1, bareEmpty.seconds.back() * 1000, bareEmpty.peaks.back(),
                    corbelEmpty.seconds.back() * 1000, corbelEmpty.peaks.back(), FolderFiles,
                    bareBig.seconds.back() * 1000, bareBig.peaks.back(),
                    corbelBig.seconds.back() * 1000, corbelBig.peaks.back());
    }
    sim.write("quit\n");
    if (!sim.waitForFinished(3000)) sim.kill();

    if (!bareEmpty.ok || !bareBig.ok || !corbelEmpty.ok || !corbelBig.ok) {
        std::fprintf(stderr, "bench_startup: a start did not show its window\n");
        return 2;
    }
    const double timeRatio = corbelEmpty.time() / bareEmpty.time();
    const double memoryRatio = double(corbelEmpty.peak()) / double(bareEmpty.peak());
    const double folderTime = corbelBig.cpu() / corbelEmpty.cpu();
    const double cpuRatio = corbelEmpty.cpu() / bareEmpty.cpu();
    const long folderMemory = corbelBig.peak() - corbelEmpty.peak();
    std::printf("median of %d: bare window %.1f ms (CPU %.1f ms), %ld KiB; program %.1f ms (CPU "
                "%.1f ms), %ld KiB; CPU time ratio %.3f\n",
                runs, bareEmpty.time() * 1000, bareEmpty.cpu() * 1000, bareEmpty.peak(),
                corbelEmpty.time() * 1000, corbelEmpty.cpu() * 1000, corbelEmpty.peak(), cpuRatio);
    std::printf("program / bare window: time %.3f, CPU time %.3f (goal: at most %.1f), peak memory "
                "%.3f (goal: at most %.1f)\n",
                timeRatio, cpuRatio, TimeGoal, memoryRatio, MemoryGoal);
    std::printf("in a folder of %d files: bare window %.1f ms, %ld KiB; program %.1f ms (CPU %.1f "
                "ms), %ld KiB; program CPU time x%.3f (goal: at most %.1f), peak memory %+ld KiB "
                "(goal: at most %+ld)\n",
                FolderFiles, bareBig.time() * 1000, bareBig.peak(), corbelBig.time() * 1000,
                corbelBig.cpu() * 1000, corbelBig.peak(), folderTime, FolderTimeGoal, folderMemory,
                FolderMemoryGoalKiB);
    std::printf("KEY time x%.2f, CPU x%.2f, peak memory x%.2f of a bare window; big folder CPU "
                "x%.2f, memory %+ld KiB\n",
                timeRatio, cpuRatio, memoryRatio, folderTime, folderMemory);
    const bool pass = timeRatio <= TimeGoal && cpuRatio <= TimeGoal && memoryRatio <= MemoryGoal &&
                      folderTime <= FolderTimeGoal && folderMemory <= FolderMemoryGoalKiB;
    return pass ? 0 : 1;
}
