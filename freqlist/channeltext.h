#pragma once

// A channel as text: the editor's list line and fields, and what a text
// field stores back into the record.

#include <cstdint>

#include <QString>

#include "core/channel.h"

namespace corbel {

// A name or type as stored: at most its six characters, however long the
// length byte says it is.
QString ShortText(const char* chars, std::uint8_t length);
// "<n> - <MHz>.<kHz>, <name>, <type>" for table index `index`.
QString ChannelLine(const ChannelRecord& record, int index);
// The six positions of the frequency field (blanks as ' ') around the point.
QString FrequencyFieldText(std::int32_t frequency);
// Reads the field's seven characters; an unreadable text gives 118000.
std::int32_t ParseFrequencyField(const QString& text);
// Pads or cuts to six characters and stores them with length 6.
void StoreShortText(const QString& text, std::uint8_t& length, char (&chars)[6]);

} // namespace corbel
