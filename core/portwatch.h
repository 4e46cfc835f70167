#pragma once

// Notices a port whose line hung up (a USB adapter pulled out), closes it,
// and reopens the same device by itself once it is back. Driven by the
// main window's 20 ms tick: while a port is lost it looks for the device
// once a second, so a lost port costs no more than the tick itself.

#include <string>

namespace corbel {

struct Program;

class PortWatch {
  public:
    static constexpr int CheckTicks = 50; // one look a second while lost

    // Back: the lost device reopened. Superseded: the user picked a port
    // (or another device for it) while the device was away.
    enum class Event { None, Lost, Back, Superseded };

    explicit PortWatch(Program& program) : program_(program) {}

    // One tick of the main window's Timer2.
    Event tick();
    bool lost() const { return lost_; }
    // The device the lost port stands for.
    const std::string& device() const { return device_; }

  private:
    Program& program_;
    bool lost_ = false;
    int countdown_ = 0;
    std::string device_;
};

} // namespace corbel
