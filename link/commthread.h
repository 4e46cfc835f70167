#pragma once

// The thread that watches one open port. It waits in poll() on the device
// and on a wake-up eventfd, and hands each line event to the port's owner
// thread synchronously: it posts an event to the port object and blocks
// until the main thread has dispatched it or the port is being closed.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QEvent>

namespace corbel {

class TCustomComm;

// Posted by the event thread to the port object.
class TCommHandOverEvent : public QEvent {
  public:
    TCommHandOverEvent(unsigned generation, unsigned mask)
        : QEvent(Type()), generation(generation), mask(mask) {}
    static QEvent::Type Type();
    const unsigned generation;
    const unsigned mask;
};

class TCommEventThread {
  public:
    // Takes the device descriptor (not owned) and the watched events.
    // Throws std::system_error when the wake-up fd or the thread cannot be
    // created.
    TCommEventThread(TCustomComm* owner, int fd, unsigned events, unsigned generation);
    ~TCommEventThread();
    TCommEventThread(const TCommEventThread&) = delete;
    TCommEventThread& operator=(const TCommEventThread&) = delete;

    // Main thread: ends the thread and waits for it. A hand-over in flight
    // is released, not served; its posted event is then stale.
    void Stop();
    // Main thread: a write went out; report evTxEmpty once it has drained.
    void WriteStarted();
    // Main thread: Read took bytes out of the input queue.
    void BytesTaken() { taken_.store(true, std::memory_order_relaxed); }
    // Main thread: the character time used to pace the drain check.
    void setBaud(int bitsPerSecond) { baud_.store(bitsPerSecond > 0 ? bitsPerSecond : 9600); }

    bool Running() const { return running_.load(); }
    bool HandOverPending();
    void HandOverDone();

  private:
    void Execute();
    bool HandOver(unsigned mask);
    bool BackOff();
    void Wake();
    void ClearWake();
    int DrainWaitMs(int queued) const;

    TCustomComm* owner_;
    const int fd_;
    const unsigned events_;
    const unsigned generation_;
    int wakeFd_ = -1;

    std::mutex mutex_;
    std::condition_variable handedOver_;
    bool pending_ = false;    // guarded by mutex_
    bool terminated_ = false; // guarded by mutex_; also mirrored in stop_
    std::atomic<bool> stop_{false};
    std::atomic<bool> txPending_{false};
    std::atomic<bool> taken_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> baud_{9600};
    std::thread thread_;
};

} // namespace corbel
