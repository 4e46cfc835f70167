#pragma once

// The link's clock as both programs run it: every time-out of the link
// counts its 20 ms ticks, and the port watch looks at the line on each.
//
// At rest it does not wake every 20 ms for nothing: with no wait running
// and nothing due, its timer runs to the next tick that has something to
// do (the link's half-second period, the end of a quiet spell on the line)
// and that one timeout runs every tick it spanned, so counts and periods
// come out as tick by tick. A wait that pumps, bytes that come or a line
// that hangs up bring the 20 ms ticks back at once, counting the ticks
// that passed. While it rests the port hands received bytes over per
// burst; while it ticks they go as they come.

#include <cstdint>
#include <functional>

#include <QMetaObject>
#include <QTimer>

#include "core/portwatch.h"

namespace corbel {

struct Program;

class LinkClock {
  public:
    static constexpr int TickMs = 20;

    // The timer is precise and repeating but not started: its owner
    // connects timeout to timeout() (through its handler guard) and starts
    // it. It is a child of parent, or the clock's own without one.
    LinkClock(Program& program, QObject* parent);
    ~LinkClock();
    LinkClock(const LinkClock&) = delete;
    LinkClock& operator=(const LinkClock&) = delete;

    // One tick: the link's time-outs, then (unless told not to) the port
    // watch.
    PortWatch::Event tick(bool watchPort = true);
    // The timer's timeout: the ticks its interval spanned (the last one
    // whole, the others with nothing due), then the next interval. Invoked
    // by hand on a stopped timer, one tick: a stopped timer stays stopped.
    PortWatch::Event timeout(bool watchPort = true);
    // Something is due before the rest would end: count the ticks that
    // passed and tick every 20 ms from now.
    void wake();
    bool resting() const;

    QTimer* const timer;
    PortWatch watch;
    // Seam: milliseconds of a monotonic clock.
    std::function<std::int64_t()> nowMs;

  private:
    void plan();
    void setResting(bool resting);

    Program& program_;
    bool ownsTimer_;
    std::int64_t restStart_ = 0; // when the running rest began
    bool resting_ = false;       // as last told to the port
    QMetaObject::Connection hungUp_;
};

} // namespace corbel
