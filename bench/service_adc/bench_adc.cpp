// CPU share of the program while the ADC values window polls the simulator
// every 50 ms, and while the main window sits idle with the port open.
//
// The whole program is built as it runs (every window, Timer2, the real
// serial port and its event thread); the simulator is corbel-sim in a
// process of its own on a pseudo-terminal paced at 9600 baud, sending its
// status broadcast every second. The CPU time is this process's, so the
// simulator's work is not counted.
//
// usage: bench_adc [seconds per phase, default 30]

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "bench/support/corbelsim.h"
#include "bench/support/programside.h"
#include "core/program.h"
#include "service/adcvalueswindow.h"

using namespace corbel;

namespace {

constexpr double IdleGoalPercent = 0.5;
constexpr double AdcGoalPercent = 3.0;

struct Span {
    double wall = 0;
    double cpu = 0;
    double percent() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
};

// Runs `during` (which returns when the phase is over) and times it.
template <class F> Span measure(F during) {
    const double wall0 = bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = bench::seconds(CLOCK_PROCESS_CPUTIME_ID);
    during();
    return {bench::seconds(CLOCK_MONOTONIC) - wall0,
            bench::seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0};
}

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The floor under the idle figure: an event loop that does nothing but
// take a 20 ms tick, as Timer2 does.
Span bareTick(int ms) {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(20);
    return measure([&] { runEventLoopFor(ms); });
}

// Frames the simulator has taken in so far.
long long commandsReceived(bench::CorbelSimProcess& sim) {
    return sim.stats()["commands"];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int phaseMs = 1000 * (argc > 1 ? std::max(1, std::atoi(argv[1])) : 30);

    const Span floor = bareTick(phaseMs / 3);

    bench::CorbelSimProcess sim;
    if (!sim.start({"--baud", "9600"})) {
        std::fprintf(stderr, "bench_adc: cannot start %s\n", CORBEL_SIM_EXECUTABLE);
        return 2;
    }

    // RADIO.INI and the marker file are looked up in an empty folder: the
    // defaults (COM1) apply, and COM1 is the simulator's line.
    QTemporaryDir folder;
    Program program;
    program.executableDirectory = folder.path() + '/';
    program.commandLinePorts["COM1"] = sim.path();
    program.showMessage = [](const QString& t) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
    };
    program.showErrorReport = [](const QString& t) {
        std::fprintf(stderr, "error report: %s\n", qPrintable(t));
    };
    auto windows = CreateWindows(program);
    windows->mainWindow->show();
    if (!program.link.portAvailable()) {
        std::fprintf(stderr, "bench_adc: the simulator's line did not open\n");
        return 2;
    }

    // Settle: the window is painted and the first broadcasts are in.
    runEventLoopFor(2500);
    const QString online = windows->mainWindow->Label2->text();

    const Span idle = measure([&] { runEventLoopFor(phaseMs); });

    TForm13* adc = &windows->adcValues();
    const long long commands0 = commandsReceived(sim);
    const long steps0 = adc->stepsDone;
    QTimer::singleShot(phaseMs, Qt::PreciseTimer, adc, &QDialog::accept);
    const Span polling = measure([&] { windows->mainWindow->ViewADCvalues1Click(); });
    const long steps = adc->stepsDone - steps0;
    const long long requests = commandsReceived(sim) - commands0;

    std::printf("reference, an empty event loop with a 20 ms tick: %.1f s wall, CPU %.3f s = "
                "%.3f %%\n",
                floor.wall, floor.cpu, floor.percent());
    std::printf("idle main window, port open (%s): %.1f s wall, CPU %.3f s = %.3f %% "
                "(goal: at most %.1f %%)\n",
                qPrintable(online), idle.wall, idle.cpu, idle.percent(), IdleGoalPercent);
    std::printf("ADC values window: %.1f s wall, %ld polling steps (%.1f a second), %lld status "
                "requests taken by the simulator, CPU %.3f s = %.3f %% (goal: at most %.1f %%)\n",
                polling.wall, steps, steps / polling.wall, requests, polling.cpu, polling.percent(),
                AdcGoalPercent);

    const bool pass =
        idle.percent() <= IdleGoalPercent && polling.percent() <= AdcGoalPercent && steps > 0;
    std::printf("goal: %s\n", pass ? "pass" : "miss");
    std::printf("KEY CPU %.3f %% idle, %.3f %% polling ADC values\n", idle.percent(),
                polling.percent());
    windows.reset();
    return pass ? 0 : 1;
}
