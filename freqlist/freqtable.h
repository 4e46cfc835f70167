#pragma once

// The frequency table's defaults and its database file: the 100 records of
// 20 bytes, index 0 first, nothing else. Failures throw EInOutError.

#include <QString>

#include "core/channel.h"
#include "core/ioerror.h"

namespace corbel {

struct Program;

constexpr int DefaultFrequency = 118000;
constexpr int DatabaseFileSize = ChannelCount * static_cast<int>(sizeof(ChannelRecord));

// Frequency 118000, empty name and type, reserved byte 19 cleared. The
// character bytes and reserved byte 18 keep what they held.
void ResetChannelRecord(ChannelRecord& record);
// Every record reset.
void ResetFrequencyTable(FrequencyTable& table);

// Reads the first 2000 bytes of the file record by record into the table.
// The file is opened read-only. A short file throws "Read beyond end of
// file" after the records in front of the gap have been stored.
void ReadFrequencyFile(FrequencyTable& table, const QString& path);

// Writes the table to a temporary file beside the target and puts it in the
// target's place only once every byte is written and flushed, so a failed
// save leaves the earlier file as it was.
void WriteFrequencyFile(const FrequencyTable& table, const QString& path);

// Defaults, then the remembered database file if it exists.
void StartupLoad(Program& program);

// The checks a downloaded record goes through before it enters the table:
// unprintable name or type become six blanks, both lengths become 6, and
// the frequency is clamped to 108000..136975 and put on the 25 kHz raster.
void CorrectDownloadedRecord(ChannelRecord& record);

// Whether the table differs from what was last loaded or saved.
bool HasUnsavedChanges(const Program& program);
// The table as it stands is what was loaded or saved.
void MarkTableSaved(Program& program);
// The database file's name without its folder, "Untitled" when there is none.
QString ListName(const Program& program);

} // namespace corbel
