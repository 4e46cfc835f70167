// Upload and download of the 100 channels against the simulator on a
// pseudo-terminal, through the real serial port object and event loop. The
// simulator runs as a process of its own (bench/support/paced_sim), so its
// pacing does not compete inside the program's process; bench_transfer
// shows where each exchange's time goes.
//
// Paced at 9600 baud: wall time over the line time of every byte exchanged
// (10 bits a byte; each exchange is a request then its answer, so the two
// directions add up); goal in bench/support/transfergoal.h. Unpaced: the
// host's own time per channel.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "bench/support/realline.h"
#include "bench/support/simprocess.h"
#include "bench/support/threadcpu.h"
#include "bench/support/transfergoal.h"
#include "core/program.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"

using namespace corbel;

namespace {

struct Result {
    double wall = 0;
    double cpu = 0;
    double steal = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};

// One transfer on a fresh simulator at the given baud rate (0: unpaced).
Result run(int baud, bool upload) {
    bench::ProcessLine line(baud);
    Program& program = line.program;
    bench::NumberedChannels(program);

    TFreqEdit editor(program);
    TForm9 status(program);
    FileDialogs dialogs;
    FreqListCommands commands(program, editor, status, dialogs);

    // Let the line settle before the clock starts.
    QApplication::processEvents();
    line.sim.trace(); // counts from here
    const double wall0 = bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = bench::seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double steal0 = bench::stealSeconds();
    if (upload)
        commands.Uploadtodevice1Click();
    else
        commands.Downloadfromdevice1Click();
    Result r;
    r.wall = bench::seconds(CLOCK_MONOTONIC) - wall0;
    r.cpu = bench::seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    r.steal = bench::stealSeconds() - steal0;
    r.bytes = line.sim.bytesExchanged();
    r.ok = status.Edit1->text() == "Done";
    if (upload) {
        const std::vector<std::uint8_t> sim = line.sim.channelFrequencies();
        if (sim.size() != ChannelCount * 4u) r.ok = false;
        for (int n = 0; r.ok && n < ChannelCount; ++n)
            if (std::memcmp(sim.data() + 4 * n, &program.table[static_cast<std::size_t>(n)], 4) !=
                0)
                r.ok = false;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("simulator in its own process; load average %.2f %.2f %.2f\n", load[0], load[1],
                load[2]);
    bool allOk = true;
    bool goalMet = true;
    double worstRatio = 0;
    for (const bool upload : {true, false}) {
        const char* what = upload ? "upload  " : "download";
        const double loadBefore = bench::TransferGoal::loadNow();
        const Result paced = run(9600, upload);
        const double lineTime = static_cast<double>(paced.bytes) * 10.0 / 9600.0;
        const double ratio = paced.wall / lineTime;
        const bool quiet = bench::TransferGoal::quiet(loadBefore, paced.steal);
        const double limit = bench::TransferGoal::ratioLimit(loadBefore, paced.steal);
        std::printf("%s 9600 baud: %s, %llu bytes, line time %.3f s, wall %.3f s, "
                    "ratio %.3f (goal: at most %.2f, %s: load %.2f, steal %.0f ms), CPU %.1f %%\n",
                    what, paced.ok ? "Done" : "FAILED",
                    static_cast<unsigned long long>(paced.bytes), lineTime, paced.wall, ratio,
                    limit, quiet ? "quiet" : "loaded", loadBefore, paced.steal * 1000,
                    100.0 * paced.cpu / paced.wall);
        const Result fast = run(0, upload);
        std::printf("%s unpaced:   %s, %.3f ms per channel (CPU %.3f ms per channel)\n", what,
                    fast.ok ? "Done" : "FAILED", fast.wall * 1000.0 / ChannelCount,
                    fast.cpu * 1000.0 / ChannelCount);
        allOk = allOk && paced.ok && fast.ok;
        goalMet = goalMet && ratio <= limit;
        worstRatio = std::max(worstRatio, ratio);
    }
    std::printf("KEY wall/line time %.3f (worst of upload and download)\n", worstRatio);
    return allOk && goalMet ? 0 : 1;
}
