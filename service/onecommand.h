#pragma once

#include <array>
#include <functional>

namespace corbel {

// Keeps a window's link commands one at a time. A command's wait pumps the
// event loop, so a timer event or a click can fall due inside it; started
// there, it would nest inside the waiting one, and with a silent radio the
// nesting would deepen with every timer event.
//  - poll(): a timer step; skipped while anything runs (it is not made up).
//  - request(): a click; runs at once, or right after what is running, in
//    the order of the clicks.
class OneCommandAtATime {
  public:
    static constexpr int MaxPending = 8;
    using Run = std::function<void(int action)>;

    explicit OneCommandAtATime(Run run = {}) : run_(std::move(run)) {}
    void setRun(Run run) { run_ = std::move(run); }

    // Returns false when the step was skipped.
    bool poll(const std::function<void()>& step);
    // Returns false when the click was dropped (MaxPending clicks waiting).
    bool request(int action);
    bool busy() const { return busy_; }
    int pending() const { return count_; }

  private:
    struct Release;
    void drain();

    Run run_;
    bool busy_ = false;
    std::array<int, MaxPending> queue_{};
    int head_ = 0;
    int count_ = 0;
};

} // namespace corbel
