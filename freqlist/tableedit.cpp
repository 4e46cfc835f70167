/*
 * Carries out the editor's table operations directly on a FrequencyTable. Each function that takes
 * a channel list first passes it through sortedValid, so out-of-range and repeated indexes are
 * dropped and their order does not matter. The move functions return the channels' new indexes so
 * a caller can select them again. FindChannel walks the table in a circle with ChannelMatches as
 * its test.
 */
#include "freqlist/tableedit.h"

#include <algorithm>
#include <cstring>

#include "freqlist/channelcheck.h"
#include "freqlist/channeltext.h"
#include "freqlist/freqtable.h"

namespace corbel {

namespace {
// Example: {5, -1, 3, 5, 100} becomes {3, 5}.
std::vector<int> sortedValid(const std::vector<int>& channels) {
    std::vector<int> rows;
    for (int c : channels)
        if (c >= 0 && c < ChannelCount) rows.push_back(c);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}
} // namespace

std::vector<int> MoveChannelsBy(FrequencyTable& table, const std::vector<int>& channels,
                                int delta) {
    std::vector<int> rows = sortedValid(channels);
    // Only single steps; any other delta leaves the table as it is and returns empty.
    if (rows.empty() || (delta != -1 && delta != 1)) return {};
    if ((delta < 0 && rows.front() == 0) || (delta > 0 && rows.back() == ChannelCount - 1))
        return {};
    // Upwards the top one goes first, downwards the bottom one, so each
    // swaps with a channel that is not moved (or has already made room).
    if (delta > 0) std::reverse(rows.begin(), rows.end());
    // Example: {3, 4} up: 3 swaps with 2, then 4 swaps with the old 2 now at 3, so the pair stands
    // at 2 and 3 and the old 2 at 4.
    for (int& r : rows) {
        const int to = r + delta;
        std::swap(table[static_cast<std::size_t>(r)], table[static_cast<std::size_t>(to)]);
        r = to;
    }
    // A downward move leaves the list descending, so it is sorted again for the ascending result.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<int> MoveChannelsTo(FrequencyTable& table, const std::vector<int>& channels,
                                int before) {
    const std::vector<int> rows = sortedValid(channels);
    if (rows.empty()) return {};
    // ChannelCount means behind the last record; values outside 0..ChannelCount are pulled to the
    // nearer end.
    before = std::clamp(before, 0, ChannelCount);
    std::vector<ChannelRecord> moved, rest;
    for (int i = 0; i < ChannelCount; ++i) {
        if (std::binary_search(rows.begin(), rows.end(), i))
            moved.push_back(table[static_cast<std::size_t>(i)]);
        else
            rest.push_back(table[static_cast<std::size_t>(i)]);
    }
    // Where `before` stands once the moved channels are out.
    const auto first = static_cast<int>(
        before - std::count_if(rows.begin(), rows.end(), [before](int r) { return r < before; }));
    rest.insert(rest.begin() + first, moved.begin(), moved.end());
    // moved and rest together always hold ChannelCount records, so the copy refills the whole
    // table.
    std::copy(rest.begin(), rest.end(), table.begin());
    std::vector<int> now(moved.size());
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = first + static_cast<int>(i);
    return now;
}

void ClearChannels(FrequencyTable& table, const std::vector<int>& channels) {
    for (int c : sortedValid(channels)) ResetChannelRecord(table[static_cast<std::size_t>(c)]);
}

bool ChannelMatches(const ChannelRecord& record, const QString& text) {
    const QString wanted = text.trimmed();
    if (wanted.isEmpty()) return false;
    if (ShortText(record.name, record.nameLength).contains(wanted, Qt::CaseInsensitive) ||
        ShortText(record.type, record.typeLength).contains(wanted, Qt::CaseInsensitive))
        return true;
    // A decimal comma is accepted: "121,5" is searched as "121.5", and only as the start of the
    // MHz text.
    QString mhz = wanted;
    mhz.replace(u',', u'.');
    return MegahertzText(record.frequency).startsWith(mhz);
}

int FindChannel(const FrequencyTable& table, const QString& text, int from, bool backwards) {
    // An out-of-range start stands just past the end, so the first step lands on index 0 forwards
    // or on the last index backwards.
    if (from < 0 || from >= ChannelCount) from = backwards ? 0 : ChannelCount - 1;
    // Backwards adds ChannelCount - 1 instead of subtracting 1, keeping the modulo non-negative:
    // from 0 with 100 channels, (0 + 99) % 100 is 99.
    const int step = backwards ? ChannelCount - 1 : 1;
    // n runs up to ChannelCount, so `from` itself is checked last.
    for (int n = 1; n <= ChannelCount; ++n) {
        const int i = (from + n * step) % ChannelCount;
        if (ChannelMatches(table[static_cast<std::size_t>(i)], text)) return i;
    }
    return -1;
}

std::vector<int> DifferingChannels(const FrequencyTable& before, const FrequencyTable& after) {
    std::vector<int> changed;
    for (int i = 0; i < ChannelCount; ++i)
        if (std::memcmp(&before[static_cast<std::size_t>(i)], &after[static_cast<std::size_t>(i)],
                        sizeof(ChannelRecord)) != 0)
            changed.push_back(i);
    return changed;
}

} // namespace corbel
