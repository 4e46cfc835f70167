/*
 * Moves channel records between a FrequencyTable and a DeviceLink as the raw bytes of
 * ChannelRecord, one request per channel. TransferChannels calls beforeChannel, drops stray
 * replies, then runs the caller's step for each index in turn. It stops at the first failing step,
 * or after a step once cancel is set.
 */
#include "freqlist/transfer.h"

#include <cstring>
#include <span>

#include "freqlist/freqtable.h"
#include "link/protocol.h"

namespace corbel {

bool UploadChannel(DeviceLink& link, const FrequencyTable& table, int n) {
    const ChannelRecord& record = table[static_cast<std::size_t>(n)];
    return link.WriteChannel(
        static_cast<std::uint16_t>(n),
        std::span<const std::uint8_t, sizeof(ChannelRecord)>(
            reinterpret_cast<const std::uint8_t*>(&record), sizeof(ChannelRecord)));
}

bool DownloadChannel(DeviceLink& link, FrequencyTable& table, int n) {
    if (!link.ReadChannel(static_cast<std::uint16_t>(n))) return false;
    ChannelRecord working;
    // The reply is copied into a local record and corrected before it goes into the table. A
    // failed read has already returned, leaving the entry as it was.
    std::memcpy(&working, link.channelReplyBuffer().data(), sizeof working);
    CorrectDownloadedRecord(working);
    table[static_cast<std::size_t>(n)] = working;
    return true;
}

TransferResult TransferChannels(DeviceLink& link, const bool& cancel,
                                const std::function<void(int n)>& beforeChannel,
                                const std::function<bool(int n)>& step) {
    // The indexes run 0 to ChannelCount-1.
    std::vector<int> all(ChannelCount);
    for (int n = 0; n < ChannelCount; ++n) all[static_cast<std::size_t>(n)] = n;
    return TransferChannels(link, cancel, all, beforeChannel, step);
}

TransferResult TransferChannels(DeviceLink& link, const bool& cancel,
                                const std::vector<int>& indexes,
                                const std::function<void(int n)>& beforeChannel,
                                const std::function<bool(int n)>& step) {
    for (const int n : indexes) {
        if (beforeChannel) beforeChannel(n);
        // Late replies to an earlier request must not be taken for this one.
        link.DiscardStrayReplies();
        if (!step(n)) return {TransferEnd::Failed, n};
        // Cancel is read after the step, so the channel just transferred is the one reported.
        if (cancel) return {TransferEnd::Cancelled, n};
    }
    // An empty list ends Done with channel 0.
    return {TransferEnd::Done, indexes.empty() ? 0 : indexes.back()};
}

std::vector<int> MarkedIndexes(const std::vector<bool>& marked) {
    std::vector<int> indexes;
    // Marks beyond ChannelCount are ignored.
    for (std::size_t i = 0; i < marked.size() && i < std::size_t(ChannelCount); ++i)
        if (marked[i]) indexes.push_back(static_cast<int>(i));
    return indexes;
}

} // namespace corbel
