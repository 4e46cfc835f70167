// corbel-sim: the transceiver simulator on a pseudo-terminal (or a given
// device). Prints "PORT <path>" first, then takes commands on stdin.

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "sim/host.h"

using corbel::sim::Faults;
using corbel::sim::HostConfig;
using corbel::sim::SimCore;
using corbel::sim::SimHost;

namespace {

// main prints this to stdout for --help or -h and exits with 0; errors in the options go to stderr
// instead.
const char kUsage[] =
    "Usage: corbel-sim [options]\n"
    "Simulates a Halvar Corbel transceiver on a new pseudo-terminal and prints\n"
    "its path as the first line: PORT /dev/pts/N\n"
    "\n"
    "Line:\n"
    "  --device PATH            use this device instead of a new pseudo-terminal\n"
    "  --link PATH              a symlink at PATH names the line while it is up (hangup removes "
    "it)\n"
    "  --baud N                 pace both directions at N baud (default 9600; 0: unpaced)\n"
    "  --broadcast-ms N         status broadcast period (default 1000; 0: none)\n"
    "  --bootloader             start in the bootloader\n"
    "  --prompt-repeat-ms N     repeat the bootloader prompt until answered (default 1000; 0: "
    "once)\n"
    "  --log                    log every received frame, decoded, to stderr\n"
    "  --dump-flash FILE        write the flash to FILE at exit (and on 'dump')\n"
    "Radio:\n"
    "  --supply VOLTS           supply voltage the radio measures (default 13.80)\n"
    "  --unlocked               calibration open from the start (no security code needed)\n"
    "Faults:\n"
    "  --silent                 answer nothing at all\n"
    "  --drop-every K           drop every K-th reply\n"
    "  --stop-after N           answer only the first N commands\n"
    "  --garbage N              send N garbage bytes before every frame\n"
    "  --chunk N                send in pieces of N bytes with small gaps\n"
    "  --delay-ms N             delay everything sent by N ms\n"
    "  --stop-at-channel K      no answer to Read/WriteChannel for index >= K\n"
    "  --ack-instead-of-channel answer ReadChannel with an acknowledge\n"
    "  --chip-id HEX8           chip identification, e.g. 40A1B2FF\n"
    "  --boot-silent            bootloader sends its prompt, then answers nothing\n"
    "  --no-read-answer         bootloader does not answer ReadMemory\n"
    "  --no-read-answer-at ADDR bootloader does not answer ReadMemory of ADDR (e.g. 0x1500)\n"
    "  --no-identify-answer     bootloader does not answer IdentifyChip\n"
    "  --no-cr-at-page K        WritePage number K (0-based) gets no answer\n"
    "  --accept-bad-sum         write pages with a wrong sum instead of refusing them\n"
    "  --stuck-bit-page ADDR    the page at ADDR (e.g. 0x1500) keeps one bit unprogrammed\n"
    "                           on its first write after power-on\n"
    "  --stuck-bit-always       ... and on every later write too\n"
    "  --read-tail FORM         ReadMemory bytes 128-255: plain (as stored, default) or\n"
    "                           scrambled (like bytes 0-127, the key going on)\n"
    "  --help                   this text\n"
    "\n"
    "Commands on stdin, one a line: power bootloader | power normal | dump [FILE] |\n"
    "silent on|off | hangup | stats | status | supply VOLTS | quit.\n"
    "End of input does not quit.\n"
    "SIGUSR1 powers on into the bootloader; SIGTERM and SIGINT quit.\n";

bool toInt(const char* s, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // The whole string must be one decimal number within plus or minus one billion, so the long
    // always fits the int it is narrowed to. "12x" and "" give false, and "-5" gives -5.
    if (errno != 0 || end == s || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
    out = static_cast<int>(v);
    return true;
}

// A flash address, decimal or 0x hexadecimal, on a page boundary.
bool toAddress(const std::string& s, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    // Base 0 also reads a leading 0 as octal. The value must be below 0x20000 and on a 256-byte
    // boundary: "0x1500" is 5376, which is 21 times 256, so it passes, while "0x1510" fails on the
    // remainder.
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < 0 || v >= 0x20000 || v % 256 != 0)
        return false;
    out = v;
    return true;
}

// "13.8" or "13.80" to 1380; false for anything else or out of 0 to 100 V.
bool toCentiVolts(const std::string& s, int& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // The test is written as a negation so that NaN fails it too.
    if (errno != 0 || end == s.c_str() || *end != '\0' || !(v >= 0.0 && v <= 100.0)) return false;
    // Rounds to the nearest value rather than truncating, so a product that is slightly below 1380
    // still gives 1380.
    out = static_cast<int>(std::lround(v * 100.0));
    return true;
}

// Reads the eight characters as four pairs of hexadecimal digits in order, so "40A1B2FF" gives
// 0x40, 0xA1, 0xB2 and 0xFF. Any other length is refused.
bool parseChipId(const std::string& s, std::array<std::uint8_t, 4>& id) {
    if (s.size() != 8) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char* end = nullptr;
        const std::string byte = s.substr(2 * i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        // A pair with a character that is not hexadecimal stops strtol early, so end misses the
        // terminator and the whole id is refused.
        if (*end != '\0') return false;
        id[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

bool dumpFlash(SimHost& host, const std::string& file) {
    std::vector<std::uint8_t> copy;
    // The flash is copied while the core is locked, and the file is written after withCore
    // returns. The simulator thread is held off only for the copy, not for the disk I/O.
    host.withCore([&](SimCore& core) { copy = core.flash; });
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "corbel-sim: cannot write %s: %s\n", file.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(copy.data(), 1, copy.size(), f) == copy.size();
    // fclose runs whatever the write did, so the file is always closed. A short write or a failed
    // close both print a message and give false, but neither caller acts on the result.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "corbel-sim: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

// Everything the command line sets. config goes to SimHost's constructor, and main applies the
// rest to the core before the line opens.
struct Options {
    HostConfig config;
    Faults faults;
    bool chipIdSet = false;
    // Applied to the core only when chipIdSet is true.
    std::array<std::uint8_t, 4> chipId{};
    std::string dumpFile;
    int supplyCentiVolts = -1; // -1: the core's default
    bool unlocked = false;
};

// The option being read: "--name=value" or "--name value".
struct Arg {
    int argc;
    char** argv;
    // A reference to parseOptions's loop index. When need() takes the next argument as the value,
    // it increments this index, so the loop skips that argument.
    int& i;
    std::string name;
    std::string value;
    bool hasValue = false;

    Arg(int c, char** v, int& at) : argc(c), argv(v), i(at), name(v[at]) {
        // The argument is split only when it starts with "--" and contains '='. "--baud=4800"
        // becomes name "--baud" and value "4800"; "-h" keeps its whole text as name.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
    }
    // Uses the inline value if there was one, otherwise takes the next argument. It gives false
    // only when no argument is left; an empty inline value such as "--device=" counts as given.
    bool need(std::string& out) {
        if (hasValue) {
            out = value;
            return true;
        }
        if (i + 1 >= argc) return false;
        out = argv[++i];
        return true;
    }
    // False when the value is missing or is not an integer that toInt accepts; out is written only
    // on success.
    bool needInt(int& out) {
        std::string s;
        return need(s) && toInt(s.c_str(), out);
    }
};

// A flag option: it has no value that could be bad.
bool set(bool& flag, bool to = true) {
    // Always true. The to parameter lets --accept-bad-sum clear refuseBadSum through the same
    // path.
    flag = to;
    return true;
}

// The line and radio options: nothing when the option is not one of them,
// otherwise whether its value was good.
std::optional<bool> lineOption(Arg& a, Options& o) {
    std::string s;
    if (a.name == "--device") return a.need(o.config.device);
    if (a.name == "--link") return a.need(o.config.linkPath);
    // The value is parsed into the config first and only then range-checked, so a negative number
    // is refused after it has been stored.
    if (a.name == "--baud") return a.needInt(o.config.baud) && o.config.baud >= 0;
    if (a.name == "--broadcast-ms")
        return a.needInt(o.config.broadcastMs) && o.config.broadcastMs >= 0;
    if (a.name == "--prompt-repeat-ms")
        return a.needInt(o.config.promptRepeatMs) && o.config.promptRepeatMs >= 0;
    if (a.name == "--bootloader") return set(o.config.startInBootloader);
    if (a.name == "--log") return set(o.config.logFrames);
    if (a.name == "--dump-flash") return a.need(o.dumpFile);
    if (a.name == "--supply") return a.need(s) && toCentiVolts(s, o.supplyCentiVolts);
    if (a.name == "--unlocked") return set(o.unlocked);
    return std::nullopt;
}

// The fault options, as lineOption.
std::optional<bool> faultOption(Arg& a, Options& o) {
    std::string s;
    Faults& f = o.faults;
    if (a.name == "--silent") return set(f.silent);
    // Unlike the line options, none of these counts is range-checked here; any int that toInt
    // accepts is stored.
    if (a.name == "--drop-every") return a.needInt(f.dropEvery);
    if (a.name == "--stop-after") return a.needInt(f.stopAfter);
    if (a.name == "--garbage") return a.needInt(f.garbage);
    if (a.name == "--chunk") return a.needInt(f.chunk);
    if (a.name == "--delay-ms") return a.needInt(f.delayMs);
    if (a.name == "--stop-at-channel") return a.needInt(f.stopAtChannel);
    if (a.name == "--ack-instead-of-channel") return set(f.ackInsteadOfChannel);
    if (a.name == "--boot-silent") return set(f.bootSilent);
    if (a.name == "--no-read-answer") return set(f.noReadAnswer);
    if (a.name == "--no-read-answer-at") return a.need(s) && toAddress(s, f.noReadAnswerAt);
    if (a.name == "--no-identify-answer") return set(f.noIdentifyAnswer);
    if (a.name == "--no-cr-at-page") return a.needInt(f.noCrAtPage);
    if (a.name == "--accept-bad-sum") return set(f.refuseBadSum, false);
    if (a.name == "--stuck-bit-page") return a.need(s) && toAddress(s, f.stuckBitPage);
    if (a.name == "--stuck-bit-always") return set(f.stuckBitAlways);
    if (a.name == "--read-tail") {
        const bool ok = a.need(s) && (s == "plain" || s == "scrambled");
        // readTailScrambled is set from s even when the value is refused. parseOptions then exits
        // with an error, so the setting is never used; the same holds for chipIdSet below.
        f.readTailScrambled = s == "scrambled";
        return ok;
    }
    if (a.name == "--chip-id") {
        const bool ok = a.need(s) && parseChipId(s, o.chipId);
        o.chipIdSet = true;
        return ok;
    }
    return std::nullopt;
}

// Returns 0 to go on, otherwise the exit code (+1 for an error, -1 for --help).
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        // Saved before Arg is built, because need() may advance i. The message then shows the
        // argument as typed, including any "=value".
        const char* given = argv[i];
        Arg a(argc, argv, i);
        // Help returns at once: options before it have been checked, and options after it are not.
        if (a.name == "--help" || a.name == "-h") return -1;
        std::optional<bool> ok = lineOption(a, o);
        // lineOption looks first, and faultOption tries only when lineOption returns nullopt.
        // nullopt from both means the name is unknown.
        if (!ok) ok = faultOption(a, o);
        if (!ok) {
            std::fprintf(stderr, "corbel-sim: unknown option %s (try --help)\n", given);
            return 1;
        }
        // The message names only the option, without its value.
        if (!*ok) {
            std::fprintf(stderr, "corbel-sim: bad or missing value for %s\n", a.name.c_str());
            return 1;
        }
    }
    return 0;
}

// Handles one stdin command; returns false on quit.
bool command(SimHost& host, const Options& o, const std::string& line) {
    // The verb is everything before the first space, and arg is the rest with only trailing spaces
    // trimmed. So "power  bootloader" (two spaces) gives arg " bootloader" and is reported as
    // unknown.
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    while (!arg.empty() && arg.back() == ' ') arg.pop_back();
    // A blank line is ignored silently.
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    if (verb == "power" && arg == "bootloader") {
        host.powerOnBootloader();
    } else if (verb == "power" && arg == "normal") {
        host.powerOnNormal();
    } else if (verb == "dump") {
        // A file named in the command wins over --dump-flash; the command fails only when both are
        // empty.
        const std::string file = arg.empty() ? o.dumpFile : arg;
        if (file.empty())
            std::fprintf(stderr, "corbel-sim: dump needs a file (or --dump-flash)\n");
        else
            dumpFlash(host, file);
    } else if (verb == "silent" && (arg == "on" || arg == "off")) {
        // Only the silent fault changes; every other fault set from the command line stays as it
        // was.
        host.withCore([&](SimCore& core) { core.faults.silent = arg == "on"; });
    } else if (verb == "hangup") {
        host.hangUp();
    } else if (verb == "stats") {
        // All the core's counters are read inside one withCore call, while the simulator thread is
        // held off. They print as one line of name/value pairs after "STATS", with bootloader
        // given as 1 or 0.
        host.withCore([&](SimCore& c) {
            std::printf(
                "STATS sent %llu received %llu commands %llu badsums %llu pages %llu erased %llu "
                "unerased %llu refused %llu read %llu stuckbit %llu bootloader %d sentences %llu "
                "badsentences %llu txkeys %llu watchdog %llu calrefused %llu\n",
                static_cast<unsigned long long>(host.bytesSent()),
                static_cast<unsigned long long>(host.bytesReceived()),
                static_cast<unsigned long long>(c.commandsReceived),
                static_cast<unsigned long long>(c.badChecksums),
                static_cast<unsigned long long>(c.pagesWritten),
                static_cast<unsigned long long>(c.sectorsErased),
                static_cast<unsigned long long>(c.writesOverUnerased),
                static_cast<unsigned long long>(c.pagesRefused),
                static_cast<unsigned long long>(c.pagesRead),
                static_cast<unsigned long long>(c.stuckBitWrites), c.inBootloader() ? 1 : 0,
                static_cast<unsigned long long>(c.sentencesGood),
                static_cast<unsigned long long>(c.sentencesBad),
                static_cast<unsigned long long>(c.txKeys),
                static_cast<unsigned long long>(c.txWatchdogReleases),
                static_cast<unsigned long long>(c.calibrationRefused));
        });
        // stdout is fully buffered when it is a pipe, so the reply is flushed for the reader to
        // see it at once.
        std::fflush(stdout);
    } else if (verb == "status") {
        std::string line;
        host.withCore([&](SimCore& c) { line = c.statusLine(); });
        std::printf("STATUS %s\n", line.c_str());
        std::fflush(stdout);
    } else if (int cv = 0; verb == "supply" && toCentiVolts(arg, cv)) {
        host.withCore([&](SimCore& c) {
            c.supplyCentiVolts = cv;
            // updateAdc follows every supply change, both here and in main.
            c.updateAdc();
        });
    } else {
        // Also reached for known verbs with a wrong argument, such as "power off" or "silent
        // maybe".
        std::fprintf(stderr, "corbel-sim: unknown command '%s'\n", line.c_str());
    }
    return true;
}

// Signals arrive through a descriptor; blocks them first, so that the
// host's thread, started later, inherits the mask. -1 on failure.
int signalDescriptor() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // The mask must be set before host.start(), because a new thread inherits the mask of the
    // thread that creates it. Otherwise the host's thread could take SIGTERM with its default
    // action and end the process, skipping the flash dump and stop().
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // Ignoring SIGPIPE makes a write to a closed pipe or a hung-up line fail with EPIPE instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // signalfd reports only signals that are blocked, which is why the mask is set first.
    return signalfd(-1, &mask, SFD_CLOEXEC);
}

// Takes signals and stdin commands until quit, SIGTERM or SIGINT.
void serve(SimHost& host, const Options& o, int sfd) {
    // After end of input only the signal descriptor is polled. A closed stdin stays readable at
    // end of file and would make poll return at once, over and over.
    bool stdinOpen = true;
    bool running = true;
    std::string pending;
    char buf[512];
    while (running) {
        pollfd fds[2] = {{sfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A timeout of -1 waits without limit; between events all the work happens on the host's
        // thread.
        const int n = ::poll(fds, stdinOpen ? 2 : 1, -1);
        if (n < 0) {
            // An interrupted wait is retried. Any other poll error ends serving, and main goes on
            // to its usual shutdown.
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si{};
            // A read that does not return a whole siginfo is ignored. SIGUSR1 powers on into the
            // bootloader and serving goes on; SIGTERM or SIGINT ends the loop.
            if (::read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGUSR1)
                    host.powerOnBootloader();
                else
                    running = false;
            }
        }
        // POLLHUP and POLLERR are included so that end of input or an error is seen, through read
        // returning zero or less.
        if (running && stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            if (r <= 0) {
                stdinOpen = false; // keep running: only quit or a signal ends us
                continue;
            }
            pending.append(buf, static_cast<std::size_t>(r));
            // Complete lines are taken from pending one at a time, and a partial line waits for
            // the next read. After quit the loop stops, and any lines still in pending never run.
            for (std::size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                // Stripping the CR lets commands end in CR LF as well as LF.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                running = command(host, o, line);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // parseOptions returns 0 to go on, -1 for help (exit status 0) or 1 for an error.
    if (const int rc = parseOptions(argc, argv, o); rc != 0) {
        if (rc < 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return rc;
    }
    // Called before SimHost exists, so the host's thread inherits the blocked mask.
    const int sfd = signalDescriptor();
    if (sfd < 0) {
        std::perror("corbel-sim: signalfd");
        return 1;
    }

    SimHost host(o.config);
    // The command-line faults, chip id, supply and unlock state are applied under the lock before
    // start(), so the core has them before the line opens. The assignment replaces the core's
    // whole Faults.
    host.withCore([&](SimCore& core) {
        core.faults = o.faults;
        if (o.chipIdSet) core.chipId = o.chipId;
        if (o.supplyCentiVolts >= 0) core.supplyCentiVolts = o.supplyCentiVolts;
        core.calibrationUnlocked = o.unlocked;
        core.updateAdc();
    });
    std::string path;
    try {
        // start() throws std::runtime_error when the line cannot be set up; catching
        // std::exception covers that.
        path = host.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corbel-sim: %s\n", e.what());
        return 1;
    }
    // "PORT <path>" must be the first line on stdout, and it is flushed so that a reader waiting
    // for it is not held up by buffering.
    std::printf("PORT %s\n", path.c_str());
    std::fflush(stdout);

    serve(host, o, sfd);
    // The flash is dumped after serving ends but before stop(), while the host is still running.
    if (!o.dumpFile.empty()) dumpFlash(host, o.dumpFile);
    host.stop();
    ::close(sfd);
    return 0;
}
