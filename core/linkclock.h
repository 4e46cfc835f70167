#pragma once

// The link's clock as both programs run it: every time-out of the link
// counts its 20 ms ticks, and the port watch looks at the line on each.

#include <QTimer>

#include "core/portwatch.h"

namespace corbel {

struct Program;

class LinkClock {
  public:
    static constexpr int TickMs = 20;

    // The timer is precise and repeating but not started: its owner
    // connects timeout to tick() (through its handler guard) and starts it.
    // It is a child of parent, or the clock's own without one.
    LinkClock(Program& program, QObject* parent);
    ~LinkClock();
    LinkClock(const LinkClock&) = delete;
    LinkClock& operator=(const LinkClock&) = delete;

    // One tick: the link's time-outs, then (unless told not to) the port
    // watch.
    PortWatch::Event tick(bool watchPort = true);

    QTimer* const timer;
    PortWatch watch;

  private:
    Program& program_;
    bool ownsTimer_;
};

} // namespace corbel
