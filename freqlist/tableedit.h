#pragma once

// Rearranging the table as the editor's keys and drags do it: moving
// channels, clearing them, finding one. Channels are table indexes
// (0..99), in any order and each once; what they return are the indexes
// the channels stand at afterwards, in ascending order.

#include <vector>

#include <QString>

#include "core/channel.h"

namespace corbel {

// Each channel one place up (delta -1) or down (+1), swapping with the
// neighbour that is not moved, so a block moves as a block. Nothing moves
// (empty result) when one of them already stands at that end of the list.
std::vector<int> MoveChannelsBy(FrequencyTable& table, const std::vector<int>& channels, int delta);

// Takes the channels out, in table order, and puts them back together in
// front of the channel that stood at index `before` (100: at the end); the
// channels between shift by as many places.
std::vector<int> MoveChannelsTo(FrequencyTable& table, const std::vector<int>& channels,
                                int before);

// Each channel as New leaves it: 118.000, empty name and type.
void ClearChannels(FrequencyTable& table, const std::vector<int>& channels);

// Whether the record's name or type holds the text (any case), or its
// frequency as MHz starts with it ("121.5", "121,5"). Blank text matches
// nothing.
bool ChannelMatches(const ChannelRecord& record, const QString& text);

// The next channel after `from` (before it when backwards) that matches,
// wrapping around the end of the list; `from` itself comes last. -1 when
// none does. `from` -1 starts at the first channel (the last, backwards).
int FindChannel(const FrequencyTable& table, const QString& text, int from, bool backwards);

// The indexes whose records differ, ascending.
std::vector<int> DifferingChannels(const FrequencyTable& before, const FrequencyTable& after);

} // namespace corbel
