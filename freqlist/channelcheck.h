#pragma once

// What the radio holds as it is given, and how two lists differ as a radio
// shows them. The upload refuses what the radio would change, the editor
// marks it while typing, and the change list and `corbel-cli diff` compare
// through the same rules.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/channel.h"

namespace corbel {

// The transceiver's band and channel step. A download holds frequencies to
// them; an upload and a CSV import refuse any other.
constexpr std::int32_t LowestFrequency = 108000;
constexpr std::int32_t HighestFrequency = 136975;
constexpr std::int32_t FrequencyRaster = 25;

// "121.500"; negative values keep their sign.
QString MegahertzText(std::int32_t khz);

// Empty when the radio holds the frequency; otherwise why not, e.g.
// "140.010 is outside 108.000 to 136.975".
QString FrequencyProblem(std::int32_t khz);

// The six character bytes the radio receives (whatever the length says)
// without the NULs and blanks that pad them at the end.
QByteArray ShownText(const char (&chars)[6]);

// Empty when the text is printable ASCII once its padding is gone; else
// "the name holds a character outside printable ASCII". `what` is "name"
// or "type".
QString ShortTextProblem(const char* what, const char (&chars)[6]);
// The same rule for a field's text as typed (its first six characters).
QString ShortTextProblem(const char* what, const QString& text);

// One line per channel the radio would not hold as it stands,
// "Channel 12: 140.010 is outside 108.000 to 136.975"; empty when it
// holds them all. With `only`, among the channels it marks.
QStringList ChannelsRadioWouldChange(const FrequencyTable& table,
                                     const std::vector<bool>* only = nullptr);
// The upload's refusal: the lines (at most ten, then how many more), each
// with its full stop, then "Nothing was sent."
QString RefusalText(const QStringList& problems);

// Whether a radio shows the two records alike: frequency, name and type
// without their padding.
bool SameOnRadio(const ChannelRecord& a, const ChannelRecord& b);

struct ChannelChange {
    int channel = 0; // 1..100
    ChannelRecord radio{};
    ChannelRecord list{};
};
// The channels that differ, in channel order; with `only`, among the
// channels it marks (index 0 = channel 1).
QList<ChannelChange> ChangedChannels(const FrequencyTable& radio, const FrequencyTable& list,
                                     const std::vector<bool>* only = nullptr);
// "121.500 TWR ATIS" as a radio shows the record; "-" for an empty name
// or type.
QString RecordText(const ChannelRecord& record);

} // namespace corbel
