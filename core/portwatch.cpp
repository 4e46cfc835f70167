#include "core/portwatch.h"

#include <sys/stat.h>

#include "core/program.h"

namespace corbel {

PortWatch::Event PortWatch::tick() {
    TComm& comm = program_.comm;
    if (!lost_) {
        // The event thread leaves its loop only when the line hangs up.
        if (!comm.isOpen() || comm.isWatching()) return Event::None;
        device_ = comm.resolveDevice(comm.DeviceName());
        comm.Close();
        program_.link.setPortAvailable(false);
        lost_ = true;
        countdown_ = CheckTicks;
        return Event::Lost;
    }
    // The user picked a port meanwhile, whether it opened or not: that
    // choice stands, and the lost device is no longer waited for.
    if (comm.isOpen() || comm.resolveDevice(comm.DeviceName()) != device_) {
        lost_ = false;
        return Event::Superseded;
    }
    if (--countdown_ > 0) return Event::None;
    countdown_ = CheckTicks;
    struct stat st {};
    if (::stat(device_.c_str(), &st) != 0) return Event::None;
    try {
        comm.Open(); // the same name as before: it still maps to device_
    } catch (const ECommError&) {
        return Event::None; // not ready yet (permissions, a busy port): next second
    }
    program_.link.setPortAvailable(true);
    program_.radioTable.reset(); // the unit may have been swapped while away
    lost_ = false;
    return Event::Back;
}

} // namespace corbel
