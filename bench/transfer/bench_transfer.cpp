// Upload and download of the 100 channels against the simulator paced at
// 9600 baud, showing where each exchange's time goes. The simulator runs
// as a process of its own (--in-process: in a thread of this one) and reports when it read each
// request, handed its last byte to the radio, and wrote each reply byte, next to when each was due
// on the paced line. The program's side is stamped at its serial port calls.
//
// Per transfer: wall over line time; the program's turnaround (simulator's
// last reply byte written to the program's next request) as a histogram
// with p50, p99 and max; the lost time split between the simulator (reply
// finished later than the line allows) and the program (turnaround); the
// event thread's back-offs; and the pumps that ended on a tick alone while
// no reply was awaited. -v prints every exchange over its line time by more
// than 1 ms.
//
// Goals (exit 1 on a miss): wall over line time at most 1.05, and on a
// quiet machine at most 1.02 with the turnaround's p99 at most 2 ms and its
// max at most 5 ms (see bench/support/transfergoal.h).
//
// Usage: bench_transfer [--runs N] [--in-process | --real-time-sim] [-v]
// --real-time-sim: the simulator process asks for real-time scheduling.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include "bench/support/programside.h"
#include "bench/support/realline.h"
#include "bench/support/simprocess.h"
#include "bench/support/threadcpu.h"
#include "bench/support/transfergoal.h"
#include "core/program.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"
#include "sim/host.h"

using namespace corbel;

namespace {

constexpr int Baud = 9600;
constexpr double ByteTime = 10.0 / Baud;
constexpr double TurnaroundP99Goal = 0.002; // seconds, on a quiet machine
constexpr double TurnaroundMaxGoal = 0.005;

double now() {
    return bench::seconds(CLOCK_MONOTONIC);
}

double toSeconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

using bench::SimPiece;

// The simulator at the far end of the line.
class Peer {
  public:
    virtual ~Peer() = default;
    virtual std::string port() const = 0;
    // Every piece since the last call.
    virtual std::vector<SimPiece> trace() = 0;
    // The first 4 bytes (frequency) of each channel.
    virtual std::vector<std::uint8_t> channelFrequencies() = 0;
};

class ProcessPeer : public Peer {
  public:
    explicit ProcessPeer(bool realTime) : sim_(Baud, realTime) {}
    std::string port() const override { return sim_.port(); }
    std::vector<SimPiece> trace() override { return sim_.trace(); }
    std::vector<std::uint8_t> channelFrequencies() override { return sim_.channelFrequencies(); }
    bool realTime() const { return sim_.realTime(); }

  private:
    bench::SimProcess sim_;
};

class InProcessPeer : public Peer {
  public:
    InProcessPeer() : host_(config()) { port_ = host_.start(); }
    std::string port() const override { return port_; }
    std::vector<SimPiece> trace() override {
        std::vector<SimPiece> out;
        host_.withCore([&](sim::SimCore&) {
            out.swap(pieces_);
            pieces_.reserve(1 << 16);
        });
        return out;
    }
    std::vector<std::uint8_t> channelFrequencies() override {
        std::vector<std::uint8_t> out;
        host_.withCore([&](sim::SimCore& core) {
            for (const auto& ch : core.channels) out.insert(out.end(), ch.begin(), ch.begin() + 4);
        });
        return out;
    }

  private:
    sim::HostConfig config() {
        pieces_.reserve(1 << 16);
        sim::HostConfig c;
        c.baud = Baud;
        c.broadcastMs = 0;
        c.lineTrace = [this](const sim::LineEvent& e) {
            if (pieces_.size() < pieces_.capacity())
                pieces_.push_back({e.kind == sim::LineEvent::Fed, static_cast<int>(e.count),
                                   toSeconds(e.dueFirst), toSeconds(e.dueLast), toSeconds(e.at)});
        };
        return c;
    }
    std::vector<SimPiece> pieces_; // guarded by the host's lock
    sim::SimHost host_;
    std::string port_;
};

struct Stamp {
    double t;
    int count;
};

// The serial port with every call stamped.
class StampingTransport : public ITransport {
  public:
    explicit StampingTransport(ITransport& inner) : inner_(inner) {
        writes.reserve(1000);
        reads.reserve(10000);
    }
    int Read(std::uint8_t* buffer, int count) override {
        const int got = inner_.Read(buffer, count);
        if (got > 0) reads.push_back({now(), got});
        return got;
    }
    int Write(const std::uint8_t* buffer, int count) override {
        writes.push_back({now(), count});
        return inner_.Write(buffer, count);
    }
    std::vector<Stamp> writes, reads;

  private:
    ITransport& inner_;
};

struct Exchange {
    double write = 0; // the program's request write
    int requestBytes = 0;
    double simRead = -1;     // the simulator read the request (its pacing starts here)
    double fedLast = -1;     // its last byte reached the radio
    double replyFirst = -1;  // first reply byte written
    double replyLast = -1;   // last reply byte written
    double replyLateMax = 0; // worst lateness of a reply write against its due time
    int replyBytes = 0;
    double readLast = -1; // the program took the last reply byte
    double next = 0;      // the program's next request (or the end of the transfer)
};

struct Pump {
    double start, end;
    bool idleTick; // blocked until a tick while no reply was awaited
};

struct Figures {
    bool ok = false;
    double wall = 0, line = 0;
    std::vector<double> turnaround; // seconds
    double lostSim = 0, lostProgram = 0;
    double simLateMax = 0;
    unsigned backOffs = 0;
    int idleTickPumps = 0, pumps = 0;
    std::vector<Exchange> exchanges;
    std::vector<Pump> pumpLog;
    std::vector<double> pendingPumps;    // the once-per-channel pumps' durations
    std::vector<double> pendingPumpsCpu; // and the CPU time they took
    double steal = 0;                    // the hypervisor's steal time during the transfer
};

std::vector<Exchange> exchangesOf(const StampingTransport& stamps,
                                  const std::vector<SimPiece>& pieces, double end) {
    std::vector<Exchange> ex;
    for (const Stamp& w : stamps.writes) ex.push_back({w.t, w.count});
    for (std::size_t k = 0; k < ex.size(); ++k)
        ex[k].next = k + 1 < ex.size() ? ex[k + 1].write : end;
    // Request bytes reach the radio in order: count them off.
    std::size_t k = 0;
    int left = ex.empty() ? 0 : ex[0].requestBytes;
    for (const SimPiece& p : pieces) {
        if (!p.fed || k >= ex.size()) continue;
        if (ex[k].simRead < 0) ex[k].simRead = p.dueFirst - ByteTime;
        left -= p.count;
        if (left <= 0) {
            ex[k].fedLast = p.at;
            if (++k < ex.size()) left = ex[k].requestBytes + left;
        }
    }
    // A reply byte belongs to the last request that had fully arrived.
    for (const SimPiece& p : pieces) {
        if (p.fed) continue;
        Exchange* owner = nullptr;
        for (auto& e : ex)
            if (e.fedLast >= 0 && e.fedLast <= p.at) owner = &e;
        if (!owner) continue;
        if (owner->replyFirst < 0) owner->replyFirst = p.at;
        owner->replyLast = p.at;
        owner->replyBytes += p.count;
        owner->replyLateMax = std::max(owner->replyLateMax, p.at - p.dueLast);
    }
    for (const Stamp& r : stamps.reads)
        for (auto& e : ex)
            if (r.t >= e.write && r.t < e.next) e.readLast = r.t;
    return ex;
}

enum class Sim { OwnProcess, OwnProcessRealTime, InProcess };

Figures run(bool upload, Sim where) {
    std::unique_ptr<Peer> peer;
    if (where == Sim::InProcess)
        peer = std::make_unique<InProcessPeer>();
    else
        peer = std::make_unique<ProcessPeer>(where == Sim::OwnProcessRealTime);

    bench::ProgramSide side(peer->port());
    Program& program = side.program;
    StampingTransport stamps(program.comm);
    program.link.setTransport(&stamps);
    int ticks = 0;
    QObject::connect(&side.timer2, &QTimer::timeout, [&] { ++ticks; });

    Figures f;
    // A pump that ends on a tick alone, with no reply awaited, held the
    // program up for nothing.
    std::uint32_t repliesAtWrite = ~0u;
    std::size_t writesSeen = 0;
    program.link.setPump([&] {
        if (stamps.writes.size() != writesSeen) {
            writesSeen = stamps.writes.size();
            repliesAtWrite = program.link.replyCount(); // replies are read only in pumps
        }
        const bool awaiting = program.link.replyCount() == repliesAtWrite;
        const int ticks0 = ticks;
        const std::size_t reads0 = stamps.reads.size();
        const double start = now();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Blocked until a tick (not merely took one that was due), with
        // nothing to wait for.
        const bool idleTick =
            !awaiting && ticks != ticks0 && stamps.reads.size() == reads0 && now() - start > 0.0005;
        ++f.pumps;
        if (idleTick) ++f.idleTickPumps;
        if (f.pumpLog.size() < f.pumpLog.capacity()) f.pumpLog.push_back({start, now(), idleTick});
    });

    f.pumpLog.reserve(20000);
    bench::NumberedChannels(program);
    TFreqEdit editor(program);
    TForm9 status(program);
    FileDialogs dialogs;
    FreqListCommands commands(program, editor, status, dialogs);
    // The once-per-channel pump (text drawn, Cancel taken) is on the path
    // from a reply to the next request: time it.
    commands.pumpPending = [&] {
        const double start = now();
        const double cpu = bench::seconds(CLOCK_THREAD_CPUTIME_ID);
        QCoreApplication::processEvents();
        f.pendingPumps.push_back(now() - start);
        f.pendingPumpsCpu.push_back(bench::seconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
    };

    QApplication::processEvents();
    peer->trace(); // start afresh
    stamps.writes.clear();
    stamps.reads.clear();
    const double wall0 = now();
    const double steal0 = bench::stealSeconds();
    if (upload)
        commands.Uploadtodevice1Click();
    else
        commands.Downloadfromdevice1Click();
    const double end = now();
    f.wall = end - wall0;
    f.steal = bench::stealSeconds() - steal0;
    f.backOffs = program.comm.BackOffCount();
    f.ok = status.Edit1->text() == "Done";
    side.timer2.stop();
    program.comm.Close();

    const std::vector<SimPiece> pieces = peer->trace();
    std::uint64_t bytes = 0;
    for (const SimPiece& p : pieces) {
        bytes += static_cast<std::uint64_t>(p.count);
        f.simLateMax = std::max(f.simLateMax, p.at - p.dueLast);
    }
    f.line = static_cast<double>(bytes) * ByteTime;
    f.exchanges = exchangesOf(stamps, pieces, end);
    for (const Exchange& e : f.exchanges) {
        if (e.replyLast < 0) {
            f.ok = false;
            continue;
        }
        const double line = (e.requestBytes + e.replyBytes) * ByteTime;
        f.lostSim += std::max(0.0, e.replyLast - e.write - line);
        f.lostProgram += e.next - e.replyLast;
        if (&e != &f.exchanges.back()) f.turnaround.push_back(e.next - e.replyLast);
    }
    if (upload) {
        const std::vector<std::uint8_t> sim = peer->channelFrequencies();
        if (sim.size() != ChannelCount * 4u) f.ok = false;
        for (int n = 0; f.ok && n < ChannelCount; ++n)
            if (std::memcmp(sim.data() + 4 * n, &program.table[static_cast<std::size_t>(n)], 4) !=
                0)
                f.ok = false;
    }
    return f;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
    return v[std::min(i, v.size() - 1)];
}

std::string histogram(const std::vector<double>& turnaround) {
    static constexpr double Edges[] = {0.00025, 0.0005, 0.001, 0.002, 0.005, 0.010, 0.020};
    static constexpr const char* Labels[] = {"<0.25", "<0.5", "<1",  "<2",
                                             "<5",    "<10",  "<20", ">=20"};
    int counts[8] = {};
    for (const double t : turnaround) {
        int b = 0;
        while (b < 7 && t >= Edges[b]) ++b;
        ++counts[b];
    }
    std::string out;
    char buf[32];
    for (int b = 0; b < 8; ++b) {
        std::snprintf(buf, sizeof buf, "%s%s:%d", b ? " " : "", Labels[b], counts[b]);
        out += buf;
    }
    return out + " ms";
}

void printExchanges(const Figures& f) {
    std::printf("    ch  exch  line | sim read  last in  reply 1st  reply last (late) | prog read"
                "  next | pumps after the reply (longest ms)  [ms from the request's write]\n");
    if (!f.exchanges.empty()) {
        int before = 0;
        double longest = 0;
        for (const Pump& p : f.pumpLog)
            if (p.start < f.exchanges.front().write) {
                ++before;
                longest = std::max(longest, p.end - p.start);
            }
        std::printf("    before the first request: %d pumps (longest %.2f ms)\n", before,
                    longest * 1000);
    }
    for (std::size_t k = 0; k < f.exchanges.size(); ++k) {
        const Exchange& e = f.exchanges[k];
        const double ms = 1000.0;
        const double line = (e.requestBytes + e.replyBytes) * ByteTime;
        const double took = e.next - e.write;
        if (took - line < 0.001) continue;
        int after = 0, ticked = 0;
        double longest = 0;
        for (const Pump& p : f.pumpLog) {
            if (p.start < e.readLast || p.start >= e.next) continue;
            ++after;
            ticked += p.idleTick;
            longest = std::max(longest, p.end - p.start);
        }
        std::printf(
            "   %3zu %5.1f %5.1f | %7.2f %8.2f %9.2f %8.2f (%5.2f) | %8.2f %6.2f | %d, %d on "
            "a tick alone (%.2f); per-channel pump %.2f (CPU %.2f)\n",
            k, took * ms, line * ms, (e.simRead - e.write) * ms, (e.fedLast - e.write) * ms,
            (e.replyFirst - e.write) * ms, (e.replyLast - e.write) * ms, e.replyLateMax * ms,
            (e.readLast - e.write) * ms, took * ms, after, ticked, longest * ms,
            k + 1 < f.pendingPumps.size() ? f.pendingPumps[k + 1] * ms : 0.0,
            k + 1 < f.pendingPumpsCpu.size() ? f.pendingPumpsCpu[k + 1] * ms : 0.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int runs = 1;
    Sim where = Sim::OwnProcess;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--in-process") == 0)
            where = Sim::InProcess;
        else if (std::strcmp(argv[i], "--real-time-sim") == 0)
            where = Sim::OwnProcessRealTime;
        else if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
    }
    if (where == Sim::OwnProcessRealTime) {
        // Says whether the simulator got the scheduling it asked for.
        const bench::SimProcess probe(Baud, true);
        std::printf("simulator in its own process, %s scheduling",
                    probe.realTime() ? "real-time" : "normal (real-time refused)");
    } else {
        std::printf("simulator %s, normal scheduling",
                    where == Sim::InProcess ? "in this process" : "in its own process");
    }
    std::printf("; wall over line time goal: at most %.2f quiet, %.2f loaded; turnaround goal "
                "(quiet): p99 at most %.0f ms, max at most %.0f ms\n",
                bench::TransferGoal::QuietRatio, bench::TransferGoal::LoadedRatio,
                TurnaroundP99Goal * 1000, TurnaroundMaxGoal * 1000);
    bool ok = true;
    bool goalMet = true;
    double worstRatio = 0, worstP99 = 0, worstMax = 0;
    for (int r = 0; r < runs; ++r) {
        for (const bool upload : {true, false}) {
            const double load = bench::TransferGoal::loadNow();
            const Figures f = run(upload, where);
            ok = ok && f.ok;
            const double ratio = f.wall / f.line;
            const double p99 = percentile(f.turnaround, 0.99);
            const double max = percentile(f.turnaround, 1.0);
            const bool quiet = bench::TransferGoal::quiet(load, f.steal);
            const bool met = ratio <= bench::TransferGoal::ratioLimit(load, f.steal) &&
                             (!quiet || (p99 <= TurnaroundP99Goal && max <= TurnaroundMaxGoal));
            goalMet = goalMet && met;
            worstRatio = std::max(worstRatio, ratio);
            worstP99 = std::max(worstP99, p99);
            worstMax = std::max(worstMax, max);
            std::printf(
                "%s %s: ratio %.3f (wall %.3f s, line %.3f s), load %.2f, steal %.0f ms: %s, "
                "goal %s\n"
                "  turnaround p50 %.2f p99 %.2f max %.2f ms: %s\n"
                "  lost %.0f ms: simulator %.0f ms, program %.0f ms; simulator's worst "
                "lateness %.2f ms; back-offs %u; idle tick pumps %d of %d; "
                "per-channel pump p50 %.2f max %.2f ms (CPU max %.2f ms)\n",
                upload ? "upload  " : "download", f.ok ? "Done" : "FAILED", ratio, f.wall, f.line,
                load, f.steal * 1000, quiet ? "quiet" : "loaded", met ? "met" : "missed",
                percentile(f.turnaround, 0.5) * 1000, p99 * 1000, max * 1000,
                histogram(f.turnaround).c_str(), (f.wall - f.line) * 1000, f.lostSim * 1000,
                f.lostProgram * 1000, f.simLateMax * 1000, f.backOffs, f.idleTickPumps, f.pumps,
                percentile(f.pendingPumps, 0.5) * 1000, percentile(f.pendingPumps, 1.0) * 1000,
                percentile(f.pendingPumpsCpu, 1.0) * 1000);
            if (verbose) printExchanges(f);
            std::fflush(stdout);
        }
    }
    std::printf("KEY wall/line time %.3f, turnaround p99 %.2f max %.2f ms (worst of all "
                "transfers)\n",
                worstRatio, worstP99 * 1000, worstMax * 1000);
    return ok && goalMet ? 0 : 1;
}
