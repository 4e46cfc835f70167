#include "core/settle.h"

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
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { Timer1Timer(); });
    }
    if (run && !timer_->isActive())
        timer_->start();
    else if (!run && timer_->isActive())
        timer_->stop();
}

} // namespace corbel
