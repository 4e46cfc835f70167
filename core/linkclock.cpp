#include "core/linkclock.h"

#include <algorithm>
#include <chrono>

#include "core/program.h"

namespace corbel {

LinkClock::LinkClock(Program& program, QObject* parent)
    : timer(new QTimer(parent)), watch(program), nowMs([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }),
      program_(program), ownsTimer_(parent == nullptr) {
    timer->setObjectName(QStringLiteral("Timer2"));
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(TickMs);
    program_.link.onTicksNeeded = [this] { wake(); };
    hungUp_ = QObject::connect(&program_.comm, &TCustomComm::watchEnded, timer, [this] { wake(); });
}

LinkClock::~LinkClock() {
    QObject::disconnect(hungUp_);
    program_.link.onTicksNeeded = nullptr;
    program_.comm.setHandOverPerBurst(false);
    if (ownsTimer_) delete timer;
}

PortWatch::Event LinkClock::tick(bool watchPort) {
    program_.link.Timer2Timer();
    return watchPort ? watch.tick() : PortWatch::Event::None;
}

PortWatch::Event LinkClock::timeout(bool watchPort) {
    // A timeout that came late counts the ticks it was set for, as a late
    // 20 ms timeout counts one.
    const int spanned = timer->isActive() ? timer->interval() / TickMs : 1;
    if (spanned > 1) program_.link.IdleTicks(spanned - 1);
    const PortWatch::Event event = tick(watchPort);
    plan();
    return event;
}

void LinkClock::plan() {
    if (!timer->isActive()) return; // stopped by its owner
    // A lost port is looked for tick by tick.
    const int due = watch.lost() ? 1 : program_.link.TicksUntilDue();
    if (due > 1) {
        restStart_ = nowMs();
        timer->setInterval(due * TickMs);
    } else if (timer->interval() != TickMs) {
        timer->setInterval(TickMs);
    }
    setResting(due > 1);
}

void LinkClock::wake() {
    if (timer->interval() == TickMs) return setResting(false);
    if (timer->isActive()) {
        const auto passed = static_cast<int>((nowMs() - restStart_) / TickMs);
        program_.link.IdleTicks(std::clamp(passed, 0, timer->interval() / TickMs - 1));
    }
    timer->setInterval(TickMs); // restarts a running timer: the next tick in 20 ms
    setResting(false);
}

bool LinkClock::resting() const {
    return timer->isActive() && timer->interval() > TickMs;
}

void LinkClock::setResting(bool resting) {
    if (resting == resting_) return;
    resting_ = resting;
    // At rest a broadcast comes in one hand-over; a wait takes bytes as
    // they come, so that a reply's last byte ends it at once.
    program_.comm.setHandOverPerBurst(resting);
}

} // namespace corbel
