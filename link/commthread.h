#pragma once

// The thread that watches one open port. It waits in poll() on the device
// and on a wake-up eventfd, and hands each line event to the port's owner
// thread synchronously (received bytes at rest once their burst has
// ended): it signals a second eventfd, which the owner thread watches with
// a socket notifier, and blocks until the owner has dispatched the event or
// the port is being closed. Nothing is allocated per event.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corbel {

class TCustomComm;

class TCommEventThread {
  public:
    // Takes the device descriptor (not owned) and the watched events.
    // Throws std::system_error when the wake-up fd or the thread cannot be
    // created.
    TCommEventThread(TCustomComm* owner, int fd, unsigned events);
    ~TCommEventThread();
    TCommEventThread(const TCommEventThread&) = delete;
    TCommEventThread& operator=(const TCommEventThread&) = delete;

    // Main thread: ends the thread and waits for it. A hand-over in flight
    // is released, not served; its posted event is then stale.
    void Stop();
    // Main thread: a write went out; report evTxEmpty once it has drained.
    void WriteStarted();
    // Readable while a hand-over waits for the owner thread.
    int HandOverFd() const { return handOverFd_; }
    // Main thread: takes the signal of handOverFd and returns the pending
    // event mask, or 0 when nothing (or nothing current) is pending.
    unsigned TakeHandOver();
    // Main thread: Read took bytes out of the input queue.
    void BytesTaken() { taken_.store(true, std::memory_order_relaxed); }
    // Main thread: received bytes wait for the end of their burst (at
    // rest), or go at once (while the link waits for an answer).
    void setPerBurst(bool on) {
        perBurst_.store(on);
        if (!on) Wake(); // a burst being gathered goes now
    }
    // Main thread: the character time used to pace the drain check.
    void setBaud(int bitsPerSecond) { baud_.store(bitsPerSecond > 0 ? bitsPerSecond : 9600); }

    bool Running() const { return running_.load(); }
    // Pauses taken after an event whose handler took no bytes.
    unsigned BackOffs() const { return backOffs_.load(std::memory_order_relaxed); }
    bool HandOverPending();
    void HandOverDone();

  private:
    void Execute();
    bool HandOver(unsigned mask);
    bool BackOff();
    // After the first byte of a burst: returns once the line has been quiet
    // for a character time (or the burst has lasted a tick, or a write or
    // a stop wakes the thread). False when the thread is to stop.
    bool AwaitBurstEnd();
    int QueuedBytes() const; // bytes in the input queue; -1 when it cannot say
    void Wake();
    void ClearWake();
    int DrainWaitMs(int queued) const;

    TCustomComm* owner_;
    const int fd_;
    const unsigned events_;
    int wakeFd_ = -1;
    int handOverFd_ = -1;

    std::mutex mutex_;
    std::condition_variable handedOver_;
    bool pending_ = false;     // guarded by mutex_
    unsigned pendingMask_ = 0; // guarded by mutex_
    bool terminated_ = false;  // guarded by mutex_; also mirrored in stop_
    std::atomic<bool> stop_{false};
    std::atomic<bool> txPending_{false};
    std::atomic<bool> taken_{false};
    std::atomic<bool> perBurst_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> baud_{9600};
    std::atomic<unsigned> backOffs_{0};
    std::thread thread_;
};

} // namespace corbel
