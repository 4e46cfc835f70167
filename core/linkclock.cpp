#include "core/linkclock.h"

#include "core/program.h"

namespace corbel {

LinkClock::LinkClock(Program& program, QObject* parent)
    : timer(new QTimer(parent)), watch(program), program_(program), ownsTimer_(parent == nullptr) {
    timer->setObjectName(QStringLiteral("Timer2"));
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(TickMs);
}

LinkClock::~LinkClock() {
    if (ownsTimer_) delete timer;
}

PortWatch::Event LinkClock::tick(bool watchPort) {
    program_.link.Timer2Timer();
    return watchPort ? watch.tick() : PortWatch::Event::None;
}

} // namespace corbel
