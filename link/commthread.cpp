#include "link/commthread.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "link/comm.h"

namespace corbel {

namespace {
// Pause after an event whose handler took nothing.
constexpr int BackOffMs = 20;
constexpr int MaxDrainWaitMs = 200;
// A burst is handed over at the latest this long after its first byte:
// the link's clock ticks every 20 ms and must see what came within a tick.
constexpr long long MaxBurstNs = 20'000'000;
} // namespace

TCommEventThread::TCommEventThread(TCustomComm* owner, int fd, unsigned events)
    : owner_(owner), fd_(fd), events_(events) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category());
    handOverFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (handOverFd_ < 0) {
        const int error = errno;
        ::close(wakeFd_);
        throw std::system_error(error, std::generic_category());
    }
    running_.store(true);
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (...) {
        running_.store(false);
        ::close(wakeFd_);
        ::close(handOverFd_);
        throw;
    }
}

TCommEventThread::~TCommEventThread() {
    Stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (handOverFd_ >= 0) ::close(handOverFd_);
}

unsigned TCommEventThread::TakeHandOver() {
    std::uint64_t value;
    ssize_t n;
    do n = ::read(handOverFd_, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    std::lock_guard lock(mutex_);
    return pending_ && !terminated_ ? pendingMask_ : 0;
}

void TCommEventThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
        stop_.store(true);
    }
    handedOver_.notify_all();
    Wake();
    if (thread_.joinable()) thread_.join();
}

void TCommEventThread::WriteStarted() {
    if (!(events_ & evTxEmpty) || !running_.load()) return;
    txPending_.store(true);
    Wake();
}

bool TCommEventThread::HandOverPending() {
    std::lock_guard lock(mutex_);
    return pending_ && !terminated_;
}

void TCommEventThread::HandOverDone() {
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
    }
    handedOver_.notify_all();
}

void TCommEventThread::Wake() {
    const std::uint64_t one = 1;
    ssize_t n;
    do n = ::write(wakeFd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void TCommEventThread::ClearWake() {
    std::uint64_t value;
    ssize_t n;
    do n = ::read(wakeFd_, &value, sizeof value);
    while (n < 0 && errno == EINTR);
}

int TCommEventThread::DrainWaitMs(int queued) const {
    // About ten bit times per character.
    const long long ms = 10000LL * queued / baud_.load() + 1;
    return static_cast<int>(std::clamp<long long>(ms, 1, MaxDrainWaitMs));
}

bool TCommEventThread::HandOver(unsigned mask) {
    {
        std::lock_guard lock(mutex_);
        if (terminated_) return false;
        pending_ = true;
        pendingMask_ = mask;
    }
    const std::uint64_t one = 1;
    ssize_t n;
    do n = ::write(handOverFd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
    std::unique_lock lock(mutex_);
    handedOver_.wait(lock, [this] { return !pending_ || terminated_; });
    pending_ = false;
    return !terminated_;
}

int TCommEventThread::QueuedBytes() const {
    int queued = 0;
    return ::ioctl(fd_, FIONREAD, &queued) == 0 ? queued : -1;
}

bool TCommEventThread::AwaitBurstEnd() {
    // The line delivers a frame a character at a time. Handed over at its
    // first byte, every character would cost a hand-over and both threads
    // a wake-up; waiting until the line has been quiet for a character
    // time lets one hand-over (and one read) carry the burst.
    const long long gap = 10'000'000'000LL / baud_.load() + 1;
    long long waited = 0;
    int queued = QueuedBytes();
    while (queued >= 0 && waited < MaxBurstNs) {
        const long long ns = std::min(gap, MaxBurstNs - waited);
        const timespec slice{static_cast<time_t>(ns / 1'000'000'000),
                             static_cast<long>(ns % 1'000'000'000)};
        pollfd wake{wakeFd_, POLLIN, 0};
        const int r = ::ppoll(&wake, 1, &slice, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) {
            // Stop, or a write to report: the bytes go now.
            if (r > 0) ClearWake();
            return !stop_.load();
        }
        waited += ns;
        const int now = QueuedBytes();
        if (now == queued || !perBurst_.load()) return true;
        queued = now;
    }
    return !stop_.load();
}

bool TCommEventThread::BackOff() {
    backOffs_.fetch_add(1, std::memory_order_relaxed);
    pollfd wake{wakeFd_, POLLIN, 0};
    int r;
    do r = ::poll(&wake, 1, BackOffMs);
    while (r < 0 && errno == EINTR);
    if (r > 0) ClearWake();
    return !stop_.load();
}

void TCommEventThread::Execute() {
    const bool rx = events_ & evRxChar;
    const bool tx = events_ & evTxEmpty;
    // Without evRxChar the device is still polled, for hang-ups only.
    pollfd fds[2] = {{fd_, static_cast<short>(rx ? POLLIN : 0), 0}, {wakeFd_, POLLIN, 0}};

    while (!stop_.load()) {
        unsigned mask = 0;
        int timeout = -1;
        if (tx && txPending_.load()) {
            // POLLOUT only says there is room; the queue count says drained.
            int queued = 0;
            if (::ioctl(fd_, TIOCOUTQ, &queued) < 0 || queued <= 0) {
                txPending_.store(false);
                mask = evTxEmpty;
                timeout = 0;
            } else {
                timeout = DrainWaitMs(queued);
            }
        }

        fds[0].revents = fds[1].revents = 0;
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            // Stop or a new write; the loop head sorts out which.
            ClearWake();
            if (!mask) continue;
        }
        // A hung-up line reports itself at once on every poll: leave.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        if (fds[0].revents & POLLIN) {
            mask |= evRxChar;
            if (perBurst_.load() && !AwaitBurstEnd()) break;
        }
        if (!mask) continue;

        taken_.store(false, std::memory_order_relaxed);
        if (!HandOver(mask)) break;
        // Poll is level-triggered: bytes the handler left behind fire again
        // at once. That is wanted when it took some (it reads in chunks),
        // but a handler that took none would make this loop spin.
        if ((mask & evRxChar) && !taken_.load(std::memory_order_relaxed) && !BackOff()) break;
    }

    ::tcflush(fd_, TCIFLUSH);
    running_.store(false);
    if (!stop_.load()) {
        // Left by itself (the line hung up): the owner thread hears of it
        // now, not at its next look.
        const std::uint64_t one = 1;
        ssize_t n;
        do n = ::write(handOverFd_, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
}

} // namespace corbel
