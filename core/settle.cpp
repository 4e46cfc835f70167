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
    // A timer event that comes late (a busy machine) stands for every period
    // that has passed since the one before; otherwise each lateness would
    // push the rest of the countdown back and stretch the wait.
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    const std::int64_t periods = elapsed / std::chrono::milliseconds(IntervalMs);
    std::int64_t due = std::max<std::int64_t>(periods - periodsCounted_, 1);
    periodsCounted_ += due;
    while (due-- > 0 && value_ > 0) Timer1Timer();
}

bool SettleCountdown::timerActive() const {
    return timer_ && timer_->isActive();
}

void SettleCountdown::runTimer(bool run) {
    if (timerSeam) {
        timerSeam(run);
        return;
    }
    if (!timer_) {
        if (!run) return;
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(IntervalMs);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { timerEvent(); });
    }
    if (run && !timer_->isActive()) {
        started_ = std::chrono::steady_clock::now();
        periodsCounted_ = 0;
        timer_->start();
    } else if (!run && timer_->isActive())
        timer_->stop();
}

} // namespace corbel
