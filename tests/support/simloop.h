#pragma once

// In-process fixture: a DeviceLink wired straight to a SimCore, with a
// deterministic pump. Every pump delivers what the simulator has sent
// (as one received-characters event) and counts as one 20 ms tick, so a
// silent simulator makes a command give up after 30 pumps, in no time.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "link/protocol.h"
#include "sim/core.h"

namespace corbel::test {

class SimLoop : public ITransport {
  public:
    explicit SimLoop(DeviceLink& link)
        : link_(link), sim([this](const std::uint8_t* d, std::size_t n) {
              if (delayPumps > 0) {
                  late_.push_back({pumps + delayPumps, std::vector<std::uint8_t>(d, d + n)});
                  return;
              }
              toProgram_.insert(toProgram_.end(), d, d + n);
          }) {
        link_.setTransport(this);
        link_.setPortAvailable(true);
        link_.setPump([this] { pumpOnce(); });
    }
    ~SimLoop() override {
        link_.setTransport(nullptr);
        link_.setPump({});
    }

    int Read(std::uint8_t* buffer, int count) override {
        const int n = std::min<int>(count, static_cast<int>(toProgram_.size() - readPos_));
        std::copy_n(toProgram_.begin() + static_cast<std::ptrdiff_t>(readPos_), n, buffer);
        readPos_ += static_cast<std::size_t>(n);
        if (readPos_ == toProgram_.size()) {
            toProgram_.clear();
            readPos_ = 0;
        }
        return n;
    }
    int Write(const std::uint8_t* buffer, int count) override {
        written.insert(written.end(), buffer, buffer + count);
        sim.receive(buffer, static_cast<std::size_t>(count));
        return count;
    }

    // Delivers pending bytes, then runs the extra hook and one tick.
    void pumpOnce() {
        while (!late_.empty() && late_.front().due <= pumps) {
            toProgram_.insert(toProgram_.end(), late_.front().bytes.begin(),
                              late_.front().bytes.end());
            late_.pop_front();
        }
        const int waiting = static_cast<int>(toProgram_.size() - readPos_);
        if (waiting > 0) link_.Comm1RxChar(waiting);
        if (onPump) onPump();
        link_.Timer2Timer();
        ++pumps;
    }
    int pending() const { return static_cast<int>(toProgram_.size() - readPos_); }

    std::vector<std::uint8_t> written; // everything the program sent
    std::function<void()> onPump;      // e.g. a dialog's own timers
    long pumps = 0;
    // The simulator's answers reach the program this many pumps (ticks)
    // after it sent them: a radio that answers later than a try lasts.
    long delayPumps = 0;

  private:
    DeviceLink& link_;
    std::vector<std::uint8_t> toProgram_;
    std::size_t readPos_ = 0;
    struct Late {
        long due;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Late> late_;

  public:
    sim::SimCore sim;
};

} // namespace corbel::test
