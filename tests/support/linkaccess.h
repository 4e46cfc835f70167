#pragma once

// The link's state as the tests set it up: a flag raised, a counter run
// down, a capture armed by hand. The program itself only reads it.

#include "link/protocol.h"

namespace corbel {

struct LinkTestAccess {
    static bool& acknowledgeFlag(DeviceLink& l) { return l.acknowledgeFlag_; }
    static bool& statusReplyFlag(DeviceLink& l) { return l.statusReplyFlag_; }
    static bool& captureFlag(DeviceLink& l) { return l.captureFlag_; }
    static bool& strayRepliesPossible(DeviceLink& l) { return l.strayRepliesPossible_; }
    static std::uint8_t& linkTimeout(DeviceLink& l) { return l.linkTimeout_; }
    static std::uint8_t& tickCounter(DeviceLink& l) { return l.tickCounter_; }
    static std::uint8_t& onlineCounter(DeviceLink& l) { return l.onlineCounter_; }
    static std::uint8_t& screenWaitCounter(DeviceLink& l) { return l.screenWaitCounter_; }
    static std::uint16_t& captureRemaining(DeviceLink& l) { return l.captureRemaining_; }
    static std::uint16_t& captureSkip(DeviceLink& l) { return l.captureSkip_; }
    static auto& channelReplyBuffer(DeviceLink& l) { return l.channelReplyBuffer_; }
    static auto& captureBuffer(DeviceLink& l) { return l.captureBuffer_; }
};

} // namespace corbel
