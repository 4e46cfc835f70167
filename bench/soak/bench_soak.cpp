// Soak: 200 upload and download cycles of the 100 channels and 10,000
// status polls (50 after each cycle) against the simulator on an unpaced
// pseudo-terminal, through the real serial port object and event loop.
//
// Goals: no false time-out (every command answered on its first try, so
// the simulator takes exactly one frame per command; every transfer ends
// with "Done" and the channels read back as written), and the resident
// memory after the first cycle grows by at most 1 MiB.
//
// usage: bench_soak [cycles, default 200]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <QApplication>
#include <QLineEdit>

#include "bench/support/realline.h"
#include "core/program.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"

using namespace corbel;

namespace {

// The goal is checked against the highest resident size minus the size after cycle 0, so start-up
// allocations made during the first transfer are not counted as growth.
constexpr long GrowthGoalKiB = 1024;
// Each poll should cost exactly one command at the simulator; with the default 200 cycles this
// gives 10,000 polls.
constexpr int PollsPerCycle = 50;

// VmRSS of this process in KiB, -1 if it cannot be read.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The rfind at position 0 is a prefix test; atol skips the spaces after "VmRSS:" and stops
        // at " kB". A missing file or line yields -1, which later fails the afterFirst > 0 check.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The simulator's running count of commands received; differences taken before and after an action
// give the frames that action cost.
std::uint64_t commandsTaken(sim::SimHost& host) {
    std::uint64_t n = 0;
    host.withCore([&](sim::SimCore& core) { n = core.commandsReceived; });
    return n;
}

void fillTable(Program& program, int cycle) {
    for (int n = 0; n < ChannelCount; ++n) {
        ChannelRecord& r = program.table[static_cast<std::size_t>(n)];
        // Frequencies step by 25 and wrap every 700 values, e.g. n = 3 in cycle 10 gives 118000 +
        // 25 * 13 = 118325. Shifting by cycle makes every cycle's table differ from the last, so
        // stale channels fail the comparison.
        r.frequency = 118000 + 25 * ((n + cycle) % 700);
        StoreShortText(QString("C%1").arg((n + cycle) % 100000), r.nameLength, r.name);
        StoreShortText("SOAK", r.typeLength, r.type);
        // A download gives every name and type six characters.
        std::fill(r.name + std::min<int>(r.nameLength, 6), r.name + 6, ' ');
        std::fill(r.type + std::min<int>(r.typeLength, 6), r.type + 6, ' ');
        r.nameLength = r.typeLength = 6;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A non-numeric argument gives atoi 0, which is raised to one cycle.
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    sim::HostConfig config;
    config.baud = 0;
    config.broadcastMs = 0;
    bench::RealLine line(config);
    Program& program = line.program;
    DeviceLink& link = program.link;
    TFreqEdit editor(program);
    TForm9 status(program);
    FileDialogs dialogs;
    FreqListCommands commands(program, editor, status, dialogs);
    QApplication::processEvents();

    long falseTimeouts = 0, failedTransfers = 0, wrongChannels = 0;
    long afterFirst = 0, highest = 0;
    double transferSeconds = 0, pollSeconds = 0;
    std::array<ChannelRecord, ChannelCount> written{};
    const double wall0 = bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = line.programCpu();

    for (int cycle = 0; cycle < cycles; ++cycle) {
        fillTable(program, cycle);
        // Snapshot of what was uploaded, compared after the download has refilled the table.
        std::memcpy(written.data(), program.table.data(), sizeof written);
        const double t0 = bench::seconds(CLOCK_MONOTONIC);
        std::uint64_t before = commandsTaken(line.host);
        commands.Uploadtodevice1Click();
        if (status.Edit1->text() != "Done") ++failedTransfers;
        // Any command beyond one per channel counts, e.g. 101 commands for 100 channels adds 1.
        falseTimeouts += static_cast<long>(commandsTaken(line.host) - before) - ChannelCount;
        // Clearing the table first means a download that does nothing cannot pass the comparison.
        ResetFrequencyTable(program.table);
        before = commandsTaken(line.host);
        commands.Downloadfromdevice1Click();
        if (status.Edit1->text() != "Done") ++failedTransfers;
        falseTimeouts += static_cast<long>(commandsTaken(line.host) - before) - ChannelCount;
        // The bool adds 0 or 1 per cycle.
        wrongChannels += std::memcmp(written.data(), program.table.data(), sizeof written) != 0;
        const double t1 = bench::seconds(CLOCK_MONOTONIC);
        transferSeconds += t1 - t0;

        before = commandsTaken(line.host);
        for (int k = 0; k < PollsPerCycle; ++k) {
            link.RequestStatus();
            // A poll counts as false if its reply flag is not set or it needed more than one try.
            if (!link.statusReplyFlag() || link.lastTries() != 1) ++falseTimeouts;
        }
        falseTimeouts += static_cast<long>(commandsTaken(line.host) - before) - PollsPerCycle;
        pollSeconds += bench::seconds(CLOCK_MONOTONIC) - t1;

        const long rss = residentKiB();
        // Cycle 0 sets the baseline, so growth measures only later cycles.
        if (cycle == 0) afterFirst = rss;
        highest = std::max(highest, rss);
    }
    const double wall = bench::seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = line.programCpu() - cpu0;
    const long last = residentKiB();
    // Growth uses the peak, not the final size, so a rise that later falls back still counts.
    const long growth = highest - afterFirst;
    const long polls = static_cast<long>(cycles) * PollsPerCycle;

    // Each cycle moves every channel twice, e.g. 200 cycles give 40,000 channel transfers to
    // divide by.
    std::printf("%d upload/download cycles: %.1f s, %.3f ms per channel; %d failed, %ld read "
                "back wrong\n",
                cycles, transferSeconds, transferSeconds * 1000.0 / (2.0 * cycles * ChannelCount),
                static_cast<int>(failedTransfers), wrongChannels);
    std::printf("%ld status polls: %.1f s, %.3f ms each\n", polls, pollSeconds,
                pollSeconds * 1000.0 / static_cast<double>(polls));
    std::printf("false time-outs (frames beyond one per command, or a poll without its reply on "
                "the first try): %ld (goal: 0)\n",
                falseTimeouts);
    std::printf("resident memory: %ld KiB after the first cycle, %ld KiB at most, %ld KiB at the "
                "end; growth %ld KiB (goal: at most %ld KiB)\n",
                afterFirst, highest, last, growth, GrowthGoalKiB);
    std::printf("CPU of the program's threads: %.1f s of %.1f s wall\n", cpu, wall);
    const bool pass = falseTimeouts == 0 && failedTransfers == 0 && wrongChannels == 0 &&
                      afterFirst > 0 && growth <= GrowthGoalKiB;
    std::printf("KEY RSS growth %ld KiB, %ld false time-outs, %ld failed transfers\n", growth,
                falseTimeouts, failedTransfers);
    return pass ? 0 : 1;
}
