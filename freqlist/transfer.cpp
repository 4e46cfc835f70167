#include "freqlist/transfer.h"

#include <cstring>
#include <span>

#include "freqlist/commands.h"
#include "link/protocol.h"

namespace corbel {

bool UploadChannel(DeviceLink& link, const FrequencyTable& table, int n) {
    const ChannelRecord& record = table[static_cast<std::size_t>(n)];
    link.WriteChannel(static_cast<std::uint16_t>(n),
                      std::span<const std::uint8_t, sizeof(ChannelRecord)>(
                          reinterpret_cast<const std::uint8_t*>(&record), sizeof(ChannelRecord)));
    return link.acknowledgeFlag;
}

bool DownloadChannel(DeviceLink& link, FrequencyTable& table, int n) {
    const std::uint32_t repliesBefore = link.channelReplyCount;
    link.ReadChannel(static_cast<std::uint16_t>(n));
    if (!link.acknowledgeFlag || link.channelReplyCount == repliesBefore) return false;
    ChannelRecord working;
    std::memcpy(&working, link.channelReplyBuffer.data(), sizeof working);
    CorrectDownloadedRecord(working);
    table[static_cast<std::size_t>(n)] = working;
    return true;
}

TransferResult TransferChannels(DeviceLink& link, const bool& cancel,
                                const std::function<void(int n)>& beforeChannel,
                                const std::function<bool(int n)>& step) {
    for (int n = 0; n < ChannelCount; ++n) {
        if (beforeChannel) beforeChannel(n);
        // Late replies to an earlier request must not be taken for this one.
        link.DiscardStrayReplies();
        if (!step(n)) return {TransferEnd::Failed, n};
        if (cancel) return {TransferEnd::Cancelled, n};
    }
    return {TransferEnd::Done, ChannelCount - 1};
}

} // namespace corbel
