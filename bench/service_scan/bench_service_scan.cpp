// The RX level scan and the CPU frequency shift table against the simulator
// on a pseudo-terminal paced at 9600 baud, through the real serial port
// object, its event thread and the event loop. The simulator runs as a
// process of its own (corbel-sim), so only the program's own work shows in
// its CPU time.
//
// Floor of one level measurement: the settle wait (10 periods of 10 ms) plus
// the line time of its frames at 10 bits a byte: the command before it
// (SetActiveFrequency or SetCpuFrequencyShift, 8 bytes, and its 4-byte
// acknowledge) and RequestStatus (4 bytes) with its 16-byte reply. The CPU
// shift table also tunes once per row (8 + 4 bytes).
//
//   bench_service_scan [scan|shift|phases]   (default: scan and shift)

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/corbelsim.h"
#include "bench/support/programside.h"
#include "core/program.h"
#include "service/cpushiftwindow.h"
#include "service/rxscanwindow.h"

using namespace corbel;

namespace {

constexpr double Baud = 9600.0;
constexpr double SettleSeconds = 0.100;
constexpr double Goal = 1.05;
constexpr double CpuGoal = 0.05;
constexpr int ShiftBenchRows = 40;

double lineTime(double bytes) {
    return bytes * 10.0 / Baud;
}

// Bytes the simulator has sent plus those it has received.
std::uint64_t bytesExchanged(bench::CorbelSimProcess& sim) {
    auto stats = sim.stats();
    return static_cast<std::uint64_t>(stats["sent"] + stats["received"]);
}

struct Figures {
    double wall = 0;
    double cpu = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};

template <class Run> Figures measure(bench::CorbelSimProcess& sim, Run run) {
    QApplication::processEvents(); // let the line settle before the clock starts
    Figures f;
    const std::uint64_t bytes0 = bytesExchanged(sim);
    const double wall0 = bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = bench::seconds(CLOCK_PROCESS_CPUTIME_ID);
    f.ok = run();
    f.wall = bench::seconds(CLOCK_MONOTONIC) - wall0;
    f.cpu = bench::seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    f.bytes = bytesExchanged(sim) - bytes0;
    return f;
}

bool verdict(const char* what, double value, double goal, const char* unit, double scale) {
    const bool met = value <= goal;
    std::printf("  %-34s %.3f%s (goal: at most %.3g%s) %s\n", what, value * scale, unit,
                goal * scale, unit, met ? "PASS" : "MISS");
    return met;
}

bool benchScan(bench::CorbelSimProcess& sim, bench::ProgramSide& line) {
    TForm5 form(line.program);
    form.show();
    const Figures f = measure(sim, [&] {
        form.Button1->click();
        return form.Image1->pointCount() == ScanPoints && form.Edit2->text().isEmpty();
    });
    const double perPoint = SettleSeconds + lineTime(8 + 4 + 4 + 16);
    const double floor = ScanPoints * perPoint;
    const double ratio = f.wall / floor;
    const double share = f.cpu / f.wall;
    std::printf("RX level scan, %d points: %s\n", ScanPoints, f.ok ? "complete" : "FAILED");
    std::printf("  bytes on the line %llu (expected %d)\n",
                static_cast<unsigned long long>(f.bytes), ScanPoints * 32);
    std::printf("  floor %.3f s (%.2f ms a point), wall %.3f s (%.2f ms a point)\n", floor,
                perPoint * 1e3, f.wall, f.wall * 1e3 / ScanPoints);
    std::printf("  CPU %.3f s (%.3f ms a point)\n", f.cpu, f.cpu * 1e3 / ScanPoints);
    bool met = verdict("wall / floor", ratio, Goal, "", 1.0);
    met = verdict("CPU share of the program", share, CpuGoal, " %", 100.0) && met;
    return f.ok && met;
}

bool benchShift(bench::CorbelSimProcess& sim, bench::ProgramSide& line) {
    QTemporaryDir dir;
    line.program.executableDirectory = dir.path() + '/';
    TForm6 form(line.program);
    form.measurement().rowLimit = ShiftBenchRows;
    form.show();
    const Figures f = measure(sim, [&] {
        form.Button1->click();
        return form.ListBox1->count() == ShiftBenchRows && form.Edit1->text().isEmpty() &&
               QFileInfo::exists(dir.filePath(FdataFileName));
    });
    const int measurements = ShiftBenchRows * ShiftSteps;
    const double perRow = lineTime(8 + 4) + ShiftSteps * (SettleSeconds + lineTime(8 + 4 + 4 + 16));
    const double floor = ShiftBenchRows * perRow;
    const double ratio = f.wall / floor;
    const double projected = f.wall / ShiftBenchRows * ShiftRows;
    std::printf("CPU frequency shift, first %d rows (%d measurements): %s\n", ShiftBenchRows,
                measurements, f.ok ? "complete, fdata.pas written" : "FAILED");
    std::printf("  bytes on the line %llu (expected %d)\n",
                static_cast<unsigned long long>(f.bytes), ShiftBenchRows * (12 + 7 * 32));
    std::printf("  floor %.3f s, wall %.3f s (%.2f ms a measurement), CPU %.3f s = %.2f %%\n",
                floor, f.wall, f.wall * 1e3 / measurements, f.cpu, 100.0 * f.cpu / f.wall);
    std::printf("  projected full run of %d rows: %.0f s (%.1f min; floor %.0f s)\n", ShiftRows,
                projected, projected / 60.0, perRow * ShiftRows);
    const bool met = verdict("wall / floor", ratio, Goal, "", 1.0);
    return f.ok && met;
}

// Where the time of one scan point goes: each step against its own floor.
bool benchPhases(bench::ProgramSide& line, bool window) {
    constexpr int n = 50;
    DeviceLink& link = line.program.link;
    TForm5 form(line.program);
    if (window) form.show();
    QApplication::processEvents();
    double shift = 0, settle = 0, status = 0, draw = 0;
    const double cpu0 = bench::seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < n; ++i) {
        const double t0 = bench::seconds(CLOCK_MONOTONIC);
        if (window) form.Edit2->setText(FrequencyText(ScanFrequency(i)));
        link.SetActiveFrequency(ScanFrequency(i));
        const double t1 = bench::seconds(CLOCK_MONOTONIC);
        line.program.settle.wait(link);
        const double t2 = bench::seconds(CLOCK_MONOTONIC);
        link.RequestStatus();
        const double t3 = bench::seconds(CLOCK_MONOTONIC);
        if (window) form.Image1->addPoint(i, i % 250);
        const double t4 = bench::seconds(CLOCK_MONOTONIC);
        shift += t1 - t0;
        settle += t2 - t1;
        status += t3 - t2;
        draw += t4 - t3;
    }
    std::printf("One measurement, mean of %d (ms; floor in brackets):\n", n);
    std::printf("  %s: SetActiveFrequency %.2f (%.2f), settle wait %.2f (%.2f), RequestStatus "
                "%.2f (%.2f), drawing %.2f\n",
                window ? "window shown" : "no window", shift * 1e3 / n, lineTime(12) * 1e3,
                settle * 1e3 / n, SettleSeconds * 1e3, status * 1e3 / n, lineTime(20) * 1e3,
                draw * 1e3 / n);
    std::printf("  CPU %.2f ms a measurement\n",
                (bench::seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e3 / n);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string only = argc > 1 ? argv[1] : "";
    bench::CorbelSimProcess sim; // paced at 9600 baud, no broadcasts
    if (!sim.start({"--baud", "9600", "--broadcast-ms", "0"})) {
        std::fprintf(stderr, "bench_service_scan: cannot start %s\n", CORBEL_SIM_EXECUTABLE);
        return 2;
    }
    bench::ProgramSide line(sim.path());
    bool ok = true;
    if (only.empty() || only == "scan") ok = benchScan(sim, line) && ok;
    if (only.empty() || only == "shift") ok = benchShift(sim, line) && ok;
    if (only == "phases") ok = benchPhases(line, false) && benchPhases(line, true);
    return ok ? 0 : 1;
}
