#pragma once

// The settle countdown: a program-wide count of 10 ms periods that the RX
// level scan and the CPU frequency shift table wait on after tuning. The
// RX level scan window's Timer1 lowers it; the timer runs only while the
// count is above 0, so an idle program is not woken 100 times a second.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace corbel {

class DeviceLink;

class SettleCountdown {
  public:
    static constexpr int IntervalMs = 10;
    static constexpr std::int32_t SettleTicks = 10;

    SettleCountdown();
    ~SettleCountdown();
    SettleCountdown(const SettleCountdown&) = delete;
    SettleCountdown& operator=(const SettleCountdown&) = delete;

    // Timer1Timer of the RX level scan window: lowers the count while it is
    // above 0 and stops the timer when it reaches 0.
    void Timer1Timer();
    // Sets the count and starts the timer if the count is above 0.
    void set(std::int32_t ticks);
    // Sets the count to 10 and pumps the link's event loop until it is 0
    // or less (ten timer events, nominally 100 ms).
    void wait(DeviceLink& link);

    std::int32_t value() const { return value_; }
    bool timerActive() const;

    // Replaces the real 10 ms timer; tests tick by hand (Timer1Timer) and
    // see when the timer would run.
    std::function<void(bool run)> timerSeam;

  private:
    static constexpr std::chrono::milliseconds Interval{IntervalMs};

    void runTimer(bool run);
    void timerEvent();
    void aimTimer();

    bool timerRunning_ = false;

    std::int32_t value_ = 0;
    // Since the timer was started: when, and how many periods were counted.
    std::chrono::steady_clock::time_point started_{};
    std::int64_t periodsCounted_ = 0;
    std::unique_ptr<QTimer> timer_; // made on first use, once Qt is up
};

} // namespace corbel
