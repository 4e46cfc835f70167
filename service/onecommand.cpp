#include "service/onecommand.h"

namespace corbel {

// Whatever ends the run, the gate opens again; clicks still queued behind a
// command that threw are not carried out.
struct OneCommandAtATime::Release {
    OneCommandAtATime& gate;
    ~Release() {
        gate.busy_ = false;
        gate.count_ = 0;
    }
};

bool OneCommandAtATime::poll(const std::function<void()>& step) {
    if (busy_) return false;
    busy_ = true;
    const Release release{*this};
    step();
    drain();
    return true;
}

bool OneCommandAtATime::request(int action) {
    if (count_ == MaxPending) return false;
    queue_[static_cast<std::size_t>((head_ + count_) % MaxPending)] = action;
    ++count_;
    if (busy_) return true; // drained by the run that is going on
    busy_ = true;
    const Release release{*this};
    drain();
    return true;
}

void OneCommandAtATime::drain() {
    while (count_ > 0) {
        const int action = queue_[static_cast<std::size_t>(head_)];
        head_ = (head_ + 1) % MaxPending;
        --count_;
        if (run_) run_(action);
    }
}

} // namespace corbel
