/*
 * Runs a SimCore behind a serial line, either a new pseudo-terminal or a given device, pacing both
 * directions to the configured baud rate. start opens the line and starts one thread looping in
 * run: it moves the core's clock, feeds due input, sends broadcasts and prompts, writes output
 * whose time has come, then waits in ppoll for the next deadline, input or a wake. Core output
 * enters a queue through queueOutput, each piece with a release time. The mutex m guards core and
 * queue; public methods take it, then write the eventfd so the thread recomputes its deadlines.
 */
#include "sim/host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace corbel::sim {

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// Queued output beyond this is dropped: nobody is reading the line.
constexpr std::size_t kTxLimit = 16 * 1024;

// Callers that clean up first pass the errno they saved, since the cleanup may change errno.
[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Any rate not listed falls back to 9600 baud.
speed_t speedFor(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

void makeRaw(int fd, int baud) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return; // not a terminal: use it as it is
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN and VTIME of 0 make reads return at once with whatever is there, matching the
    // non-blocking polling loop.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speedFor(baud));
    cfsetospeed(&t, speedFor(baud));
    tcsetattr(fd, TCSANOW, &t);
}

} // namespace

struct SimHost::Impl {
    explicit Impl(HostConfig c)
        : config(std::move(c)),
          core([this](const std::uint8_t* d, std::size_t n) { queueOutput(d, n); }) {
        // Ten bits per byte (start, eight data, stop): 10e9 / 9600 gives about 1.04 ms per byte. A
        // baud of 0 or less turns pacing off.
        byteTime = config.baud > 0 ? Nanos(10'000'000'000LL / config.baud) : Nanos(0);
        if (config.logFrames)
            core.log = [](const std::string& line) {
                std::fprintf(stderr, "sim: %s\n", line.c_str());
            };
        tx.reserve(kTxLimit);
    }

    HostConfig config;
    std::mutex m; // guards core and everything the output queue holds
    std::condition_variable cv;
    SimCore core;
    Nanos byteTime{0};

    // Output queue: bytes [txHead, tx.size()), with the release time of each
    // piece the core handed over (the delay fault holds pieces back).
    struct Mark {
        // end is one past the piece's last byte as an index into tx; release is the earliest time
        // its first byte may start.
        std::size_t end;
        Clock::time_point release;
    };
    std::vector<std::uint8_t> tx;
    std::size_t txHead = 0;
    std::deque<Mark> marks;
    Clock::time_point txLastDue{}; // when the last byte written finished on the line
    Clock::time_point nextWriteAllowed{};
    bool txOverflowLogged = false;

    // Input not yet fed to the core; touched by the thread only.
    std::array<std::uint8_t, 8192> rx{};
    // rx holds bytes [rxHead, rxTail); rxHeadDue is when the byte at rxHead finishes arriving on
    // the line.
    std::size_t rxHead = 0, rxTail = 0;
    Clock::time_point rxHeadDue{};
    Clock::time_point feedDue{}; // while the core takes paced input: when its last byte arrived

    int master = -1;
    int slave = -1; // held open so the master never sees the program's close as a hang-up
    int wake = -1;
    std::string path;
    std::thread thread;
    bool running = false;
    bool stopping = false;
    bool hangUpRequested = false;
    Clock::time_point epoch{}; // the core's time 0
    Clock::time_point nextBroadcast{};
    Clock::time_point nextPrompt{};
    // Atomic so bytesSent and bytesReceived can read the counts without the mutex.
    std::atomic<std::uint64_t> sent{0};
    std::uint64_t pauseAt = UINT64_MAX; // output stops at this many bytes sent
    std::atomic<std::uint64_t> received{0};

    void queueOutput(const std::uint8_t* d, std::size_t n) {
        if (master < 0) return;
        // A piece that would take the unsent bytes past 16 KiB is dropped whole, and the log line
        // is written once until a piece fits again.
        if (tx.size() - txHead + n > kTxLimit) {
            if (!txOverflowLogged && core.log)
                core.log("Line overflow: nobody reads, output dropped");
            txOverflowLogged = true;
            return;
        }
        txOverflowLogged = false;
        // An emptied queue is reset so the vector is reused from its start.
        if (txHead == tx.size()) {
            dropOutput();
        } else if (txHead >= kTxLimit) {
            // Never drained for a while: move what is left to the front.
            tx.erase(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(txHead));
            for (auto& mk : marks) mk.end -= txHead;
            txHead = 0;
        }
        tx.insert(tx.end(), d, d + n);
        // A reply to input starts from when that input finished on the line,
        // not from when this thread got round to it.
        const Clock::time_point base = feedDue != Clock::time_point{} ? feedDue : Clock::now();
        // Example: with a 50 ms delay fault, a reply to input whose last byte arrived at T may not
        // start before T + 50 ms.
        marks.push_back({tx.size(), base + std::chrono::milliseconds(core.faults.delayMs)});
    }

    void dropOutput() {
        tx.clear();
        txHead = 0;
        marks.clear();
    }

    void signal() {
        const std::uint64_t one = 1;
        // Adds one to the eventfd counter, making the thread's ppoll return; handleReady reads the
        // counter back to zero.
        if (wake >= 0) (void)!::write(wake, &one, sizeof one);
    }

    // When byte i of the queue finishes on the line, given when the one
    // before it finished.
    Clock::time_point dueAfter(std::size_t& mark, std::size_t i, Clock::time_point last) const {
        while (marks[mark].end <= i) ++mark;
        return std::max(last, marks[mark].release) + byteTime;
    }

    void feedInput(Clock::time_point now, Clock::time_point& deadline) {
        const std::size_t pending = rxTail - rxHead;
        if (pending == 0) return;
        std::size_t n = pending;
        if (byteTime.count() > 0) {
            if (now < rxHeadDue) {
                deadline = std::min(deadline, rxHeadDue);
                return;
            }
            // Bytes due so far: the one at rxHead plus one per whole byte time since. Example:
            // rxHeadDue T, now T + 2.5 ms, byteTime 1 ms gives 3 bytes, arriving at T, T + 1 ms
            // and T + 2 ms.
            n = std::min<std::size_t>(pending,
                                      1 + static_cast<std::size_t>((now - rxHeadDue) / byteTime));
        }
        if (config.lineTrace) {
            const auto last =
                byteTime.count() > 0 ? rxHeadDue + byteTime * static_cast<long>(n - 1) : now;
            config.lineTrace({LineEvent::Fed, static_cast<std::uint32_t>(n),
                              byteTime.count() > 0 ? rxHeadDue : now, last, now});
        }
        // While the core takes these bytes, any reply it queues is timed from the arrival of the
        // last of them; clearing feedDue afterwards times other output from now.
        if (byteTime.count() > 0) feedDue = rxHeadDue + byteTime * static_cast<long>(n - 1);
        core.receive(&rx[rxHead], n);
        feedDue = {};
        rxHead += n;
        rxHeadDue += byteTime * static_cast<long>(n);
        // An emptied buffer restarts at index 0; otherwise the thread wakes when the next byte is
        // due.
        if (rxHead == rxTail)
            rxHead = rxTail = 0;
        else
            deadline = std::min(deadline, rxHeadDue);
    }

    // Writes what is due; returns true when the line would not take it all.
    bool flushOutput(Clock::time_point now, Clock::time_point& deadline) {
        if (master < 0) {
            dropOutput();
            return false;
        }
        if (txHead == tx.size()) return false;
        const int chunk = core.faults.chunk;
        if (chunk > 0 && now < nextWriteAllowed) {
            deadline = std::min(deadline, nextWriteAllowed);
            return false;
        }
        if (sent >= pauseAt) return false; // resumeOutput() wakes the thread
        // Without the chunk fault the whole queue may go in one write; the pause point caps it
        // further.
        std::size_t limit = chunk > 0 ? static_cast<std::size_t>(chunk) : tx.size();
        limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, pauseAt - sent));
        std::size_t mark = 0, n = 0;
        Clock::time_point last = txLastDue, due{}, first{};
        // Only bytes whose finish time has passed are written, so output leaves at line speed at
        // most and each piece no earlier than its release.
        for (std::size_t i = txHead; i < tx.size() && n < limit; ++i) {
            due = dueAfter(mark, i, last);
            if (due > now) break;
            if (n == 0) first = due;
            last = due;
            ++n;
        }
        bool blocked = false;
        if (n > 0) {
            if (config.lineTrace)
                config.lineTrace(
                    {LineEvent::Written, static_cast<std::uint32_t>(n), first, last, Clock::now()});
            const ssize_t w = ::write(master, &tx[txHead], n);
            const std::size_t written = w > 0 ? static_cast<std::size_t>(w) : 0;
            // A short write means the device would not take more; the loop then polls for POLLOUT
            // rather than waiting on a timer.
            blocked = written < n;
            mark = 0;
            // txLastDue advances over the written bytes only, so the unwritten rest keeps its
            // timing from where the line left off.
            for (std::size_t i = txHead; i < txHead + written; ++i)
                txLastDue = dueAfter(mark, i, txLastDue);
            txHead += written;
            while (!marks.empty() && marks.front().end <= txHead) {
                // keep indices valid: marks hold absolute queue positions
                marks.pop_front();
            }
            sent += written;
            if (written > 0) cv.notify_all();
            if (chunk > 0 && written > 0)
                nextWriteAllowed = now + std::chrono::milliseconds(config.chunkGapMs);
        }
        if (txHead == tx.size()) {
            dropOutput();
        } else if (!blocked) {
            mark = 0;
            // Output waiting but not yet due wakes the thread when its next byte is due, or after
            // the chunk gap if that is later.
            Clock::time_point next = dueAfter(mark, txHead, txLastDue);
            if (chunk > 0) next = std::max(next, nextWriteAllowed);
            deadline = std::min(deadline, next);
        }
        return blocked;
    }

    void readLine(Clock::time_point now) {
        if (rxHead == rxTail) {
            rxHead = rxTail = 0;
            // An empty buffer starts its timing afresh, the first new byte finishing one byte time
            // from now; bytes read while others wait queue behind them on rxHeadDue.
            rxHeadDue = now + byteTime;
        } else if (rxTail == rx.size() && rxHead > 0) {
            // The unread part moves to the front only once the tail has reached the end.
            std::memmove(rx.data(), rx.data() + rxHead, rxTail - rxHead);
            rxTail -= rxHead;
            rxHead = 0;
        }
        const ssize_t r = ::read(master, rx.data() + rxTail, rx.size() - rxTail);
        if (r > 0) {
            rxTail += static_cast<std::size_t>(r);
            received += static_cast<std::uint64_t>(r);
            cv.notify_all();
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A device that reads as ended stays readable forever: let it go
            // rather than poll it in a tight loop.
            if (core.log) core.log("Line hung up");
            closeLine();
        }
    }

    void closeLine() {
        removeLink();
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        master = slave = -1;
        rxHead = rxTail = 0;
        dropOutput();
    }

    void makeLink() {
        if (config.linkPath.empty()) return;
        const std::string temp = config.linkPath + ".new";
        ::unlink(temp.c_str());
        // Made under a temporary name and renamed over the final one, so an existing link is
        // replaced in one step.
        if (::symlink(path.c_str(), temp.c_str()) != 0 ||
            ::rename(temp.c_str(), config.linkPath.c_str()) != 0)
            fail("symlink " + config.linkPath);
    }
    // Only our own link: another simulator may have taken the name since.
    void removeLink() {
        if (config.linkPath.empty() || path.empty()) return;
        char target[512];
        // readlink adds no terminator, so n bounds the compare; a link pointing elsewhere is left
        // alone.
        const ssize_t n = ::readlink(config.linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path)
            ::unlink(config.linkPath.c_str());
    }

    // Moves the core's clock up to now (whole milliseconds since start).
    void syncClock(Clock::time_point now) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch).count();
        // Core time is whole milliseconds since epoch and only moves forward.
        if (ms > 0 && static_cast<std::uint64_t>(ms) > core.nowMs())
            core.advance(static_cast<std::uint64_t>(ms) - core.nowMs());
    }

    // Moves the core's clock, feeds it the input that is due and sends the
    // broadcast and the prompt when due; returns when the next of these is.
    Clock::time_point serviceDue(Clock::time_point now) {
        const auto period = std::chrono::milliseconds(config.broadcastMs);
        const auto promptPeriod = std::chrono::milliseconds(config.promptRepeatMs);
        auto deadline = Clock::time_point::max();
        syncClock(now);
        feedInput(now, deadline);
        if (const std::int64_t due = core.msUntilDue(); due >= 0)
            deadline =
                std::min(deadline,
                         epoch + std::chrono::milliseconds(static_cast<std::int64_t>(core.nowMs()) +
                                                           std::max<std::int64_t>(due, 1)));
        if (config.broadcastMs > 0 && !core.faults.silent && !core.inBootloader()) {
            if (now >= nextBroadcast) {
                core.sendBroadcast();
                // Adding the period keeps a steady cadence; after a stall longer than a period the
                // schedule restarts from now instead of sending a burst. Example: period 1000 ms,
                // due T, now T + 2500 ms: T + 1000 ms has passed, so the next is now + 1000 ms.
                nextBroadcast += period;
                if (nextBroadcast <= now) nextBroadcast = now + period;
            }
            deadline = std::min(deadline, nextBroadcast);
        }
        // Prompts repeat only while the core waits for a programming request, each one period
        // after the last.
        if (config.promptRepeatMs > 0 && core.awaitingProgrammingRequest() && !core.faults.silent) {
            if (now >= nextPrompt) {
                core.sendPrompt();
                nextPrompt = now + promptPeriod;
            }
            deadline = std::min(deadline, nextPrompt);
        }
        return deadline;
    }

    // What woke the poll: the wake descriptor, input, or the line going away.
    void handleReady(const pollfd (&fds)[2], nfds_t count, int fd) {
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            (void)!::read(wake, &v, sizeof v);
        }
        // fd was read before the lock was dropped; comparing it with master makes sure the events
        // belong to the line still open.
        if (count == 2 && master == fd) {
            const short ev = fds[1].revents;
            if (ev & POLLIN) {
                readLine(Clock::now());
            } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
                // The device went away (only a given device can; the pty
                // slave we hold keeps a pseudo-terminal up). Stop polling it.
                if (core.log) core.log("Line hung up");
                closeLine();
            }
        }
    }

    void run() {
        // The line is paced to the byte (about 1 ms at 9600 baud): the
        // default 50 us of slack on every timed wait would add up.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::unique_lock lock(m);
        nextBroadcast = Clock::now() + std::chrono::milliseconds(config.broadcastMs);
        nextPrompt = Clock::now() + std::chrono::milliseconds(config.promptRepeatMs);
        while (!stopping) {
            // A hang-up asked for by hangUp is carried out here on this thread, then its waiter is
            // woken.
            if (hangUpRequested) {
                closeLine();
                hangUpRequested = false;
                cv.notify_all();
            }
            const auto now = Clock::now();
            auto deadline = serviceDue(now);
            const bool blocked = flushOutput(now, deadline);
            // Input is polled only while rx has room; a full buffer waits for feedInput to drain
            // it.
            const bool roomToRead = rxTail < rx.size() || rxHead > 0;
            const int fd = master;
            // The mutex is released around ppoll so other threads can use the core; their changes
            // are picked up on the next round after signal wakes the poll.
            lock.unlock();

            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, 0, 0}};
            nfds_t count = 1;
            if (fd >= 0) {
                fds[1].events =
                    static_cast<short>((roomToRead ? POLLIN : 0) | (blocked ? POLLOUT : 0));
                count = 2;
            }
            timespec ts{};
            timespec* timeout = nullptr;
            // With no deadline, ppoll waits without a timeout until input or a wake.
            if (deadline != Clock::time_point::max()) {
                const auto left =
                    std::max(Nanos(0), std::chrono::duration_cast<Nanos>(deadline - Clock::now()));
                ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
                ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
                timeout = &ts;
            }
            const int ready = ::ppoll(fds, count, timeout, nullptr);

            lock.lock();
            if (ready > 0) handleReady(fds, count, fd);
        }
    }
};

SimHost::SimHost(HostConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

SimHost::~SimHost() {
    stop();
}

std::string SimHost::start() {
    Impl& d = *impl_;
    if (d.running) return d.path;
    // Releases what was opened so far, keeping the error of the failed call.
    auto failClosing = [&d](const std::string& what) {
        const int error = errno;
        d.closeLine();
        fail(what, error);
    };
    if (d.config.device.empty()) {
        // With no device given, a new pseudo-terminal is opened and the slave's path is what start
        // returns.
        d.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (d.master < 0) fail("posix_openpt");
        if (grantpt(d.master) != 0 || unlockpt(d.master) != 0) failClosing("grantpt/unlockpt");
        char name[128];
        if (ptsname_r(d.master, name, sizeof name) != 0) failClosing("ptsname");
        d.path = name;
        d.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (d.slave < 0) failClosing("open " + d.path);
        // Line settings go on the slave side of the pseudo-terminal.
        makeRaw(d.slave, d.config.baud);
    } else {
        d.path = d.config.device;
        d.master = ::open(d.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (d.master < 0) fail("open " + d.path);
        makeRaw(d.master, d.config.baud);
    }
    d.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake < 0) failClosing("eventfd");
    {
        std::lock_guard lock(d.m);
        d.stopping = false;
        // Epoch is set back by the core's current time, so after a restart the core clock
        // continues rather than jumping back.
        d.epoch = Clock::now() - std::chrono::milliseconds(d.core.nowMs());
        if (d.config.startInBootloader) d.core.powerOnBootloader();
    }
    try {
        d.makeLink();
    } catch (...) {
        d.closeLine();
        ::close(d.wake);
        d.wake = -1;
        throw;
    }
    d.running = true;
    d.thread = std::thread([&d] { d.run(); });
    return d.path;
}

void SimHost::stop() {
    Impl& d = *impl_;
    if (d.running) {
        {
            std::lock_guard lock(d.m);
            d.stopping = true;
        }
        d.signal();
        d.thread.join();
        d.running = false;
    }
    // The line and eventfd are closed even when no thread was running.
    std::lock_guard lock(d.m);
    d.closeLine();
    if (d.wake >= 0) ::close(d.wake);
    d.wake = -1;
}

const std::string& SimHost::path() const {
    return impl_->path;
}

void SimHost::withCore(const std::function<void(SimCore&)>& fn) {
    {
        std::lock_guard lock(impl_->m);
        // The core clock is brought to now first, so fn sees current time.
        if (impl_->running) impl_->syncClock(Clock::now());
        fn(impl_->core);
    }
    // Signalled after the lock is released, so the thread recomputes its deadlines and sends
    // whatever fn caused.
    impl_->signal();
}

void SimHost::powerOnBootloader() {
    withCore([this](SimCore& core) {
        // Output queued before the power-on is thrown away; the first prompt comes one repeat
        // period later.
        impl_->dropOutput();
        impl_->nextPrompt = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(impl_->config.promptRepeatMs);
        core.powerOnBootloader();
    });
}

void SimHost::powerOnNormal() {
    withCore([this](SimCore& core) {
        impl_->dropOutput();
        core.powerOnNormal();
    });
}

void SimHost::hangUp() {
    Impl& d = *impl_;
    std::unique_lock lock(d.m);
    if (!d.running) {
        d.closeLine();
        return;
    }
    d.hangUpRequested = true;
    d.signal();
    // The wait releases the mutex until the thread has closed the line and cleared the flag.
    d.cv.wait(lock, [&d] { return !d.hangUpRequested; });
}

void SimHost::pauseOutputAt(std::uint64_t bytes) {
    // Compared with the running total in sent; flushOutput writes no byte past it.
    withCore([this, bytes](SimCore&) { impl_->pauseAt = bytes; });
}

void SimHost::resumeOutput() {
    // The wake from withCore is what restarts a paused thread, since a paused flush sets no
    // deadline.
    withCore([this](SimCore&) { impl_->pauseAt = UINT64_MAX; });
}

std::uint64_t SimHost::bytesSent() const {
    return impl_->sent;
}
std::uint64_t SimHost::bytesReceived() const {
    return impl_->received;
}

// Returns false on timeout; readLine notifies the condition variable after each successful read.
bool SimHost::waitBytesReceived(std::uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->m);
    return impl_->cv.wait_for(lock, timeout, [this, n] { return impl_->received >= n; });
}

bool SimHost::waitBytesSent(std::uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->m);
    return impl_->cv.wait_for(lock, timeout, [this, n] { return impl_->sent >= n; });
}

} // namespace corbel::sim
