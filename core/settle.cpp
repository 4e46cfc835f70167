#include "core/settle.h"

#include <algorithm>

#include <QTimer>

#include "link/protocol.h"

namespace corbel {

SettleCountdown::SettleCountdown() = default;
SettleCountdown::~SettleCountdown() = default;

void SettleCountdown::Timer1Timer() {
    if (value_ > 0) --value_;
    if (value_ <= 0) runTimer(false);
}

void SettleCountdown::set(std::int32_t ticks) {
    value_ = ticks;
    runTimer(value_ > 0);
}

void SettleCountdown::wait(DeviceLink& link) {
    set(SettleTicks);
    while (value_ > 0) link.pump();
}

void SettleCountdown::timerEvent() {
    // Each event counts the 10 ms periods passed since the timer started, and
    // the timer is aimed at the next period's end from that start: a late
    // event (a busy machine) neither loses periods nor pushes the rest of the
    // countdown back.
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    const std::int64_t periods = elapsed / Interval;
    std::int64_t due = periods - periodsCounted_;
    periodsCounted_ = std::max(periods, periodsCounted_);
    while (due-- > 0 && value_ > 0) Timer1Timer();
    if (timerRunning_) aimTimer();
}

void SettleCountdown::aimTimer() {
    const auto next = started_ + (periodsCounted_ + 1) * Interval;
    const auto left = next - std::chrono::steady_clock::now();
    // Rounded up: the event never comes before the period's end.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timer_->start(static_cast<int>(std::max<std::int64_t>(ms, 0)));
}

bool SettleCountdown::timerActive() const {
    return timerRunning_;
}

void SettleCountdown::runTimer(bool run) {
    if (timerSeam) {
        timerSeam(run);
        return;
    }
    if (run == timerRunning_) return;
    timerRunning_ = run;
    if (!run) {
        timer_->stop();
        return;
    }
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { timerEvent(); });
    }
    started_ = std::chrono::steady_clock::now();
    periodsCounted_ = 0;
    aimTimer();
}

} // namespace corbel
