#pragma once

// The channel-by-channel transfer of the frequency list to and from the
// transceiver, without a window: the Status window and corbel-cli both run
// it and show its progress their own way.

#include <functional>
#include <vector>

#include "core/channel.h"

namespace corbel {

class DeviceLink;

// WriteChannel(n) with record n of the table; true when it was acknowledged.
bool UploadChannel(DeviceLink& link, const FrequencyTable& table, int n);
// ReadChannel(n); true when a channel reply to this request came, which
// then goes, corrected, into table entry n. A bare acknowledge would leave
// an older reply in the buffer, so it does not count.
bool DownloadChannel(DeviceLink& link, FrequencyTable& table, int n);

enum class TransferEnd { Done, Cancelled, Failed };
struct TransferResult {
    TransferEnd end = TransferEnd::Done;
    int channel = 0; // the failed channel, or the last one that went through
};

// For n = 0..99: beforeChannel(n), stray replies dropped, then step(n).
// Ends at the first channel whose step fails, or after a channel that went
// through once cancel is set; cancel is not looked at before channel 0.
TransferResult TransferChannels(DeviceLink& link, const bool& cancel,
                                const std::function<void(int n)>& beforeChannel,
                                const std::function<bool(int n)>& step);
// The same for the table indexes given, in their order.
TransferResult TransferChannels(DeviceLink& link, const bool& cancel,
                                const std::vector<int>& indexes,
                                const std::function<void(int n)>& beforeChannel,
                                const std::function<bool(int n)>& step);
// The table indexes of the channels marked (index 0 = channel 1).
std::vector<int> MarkedIndexes(const std::vector<bool>& marked);

} // namespace corbel
