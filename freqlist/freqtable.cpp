/*
 * Keeps the frequency table's defaults, its file form and its saved state. Reading copies the
 * file's bytes straight into the records in table order, and writing hands the whole table to the
 * atomic writer as one span, so the file is the table's memory image. StartupLoad resets first, so
 * a missing file or a folder leaves the defaults. HasUnsavedChanges compares bytewise against the
 * copy MarkTableSaved takes, so that copy must be taken after each load or save for the answer to
 * hold.
 */
#include "freqlist/freqtable.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomicfile.h"
#include "core/program.h"
#include "freqlist/channelcheck.h"

namespace corbel {

namespace {

// The step of each read: the file holds records back to back with no header, so each read of this
// size fills exactly one entry.
constexpr int RecordSize = static_cast<int>(sizeof(ChannelRecord));

} // namespace

void ResetChannelRecord(ChannelRecord& record) {
    record.frequency = DefaultFrequency;
    record.nameLength = 0;
    record.typeLength = 0;
    record.reserved19 = 0;
}

void ResetFrequencyTable(FrequencyTable& table) {
    for (ChannelRecord& r : table) ResetChannelRecord(r);
}

void ReadFrequencyFile(FrequencyTable& table, const QString& path) {
    const std::string name = LocalPath(path);
    UniqueFd file(OpenForReading(name));

    for (ChannelRecord& record : table) {
        // Straight into the entry: a short read leaves the bytes that came.
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        // A negative count is taken as a failure reported through errno; a count below the record
        // size means the file ended inside or before this record.
        const ssize_t got = ReadFully(file.fd, bytes, RecordSize);
        if (got < 0) throw EInOutError::fromErrno(errno, name);
        if (got < RecordSize) throw EInOutError::readBeyondEnd();
    }
    // Released and closed here so the result of close can be checked and turned into an error.
    if (::close(file.release()) != 0) throw EInOutError::fromErrno(errno, name);
}

void WriteFrequencyFile(const FrequencyTable& table, const QString& path) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(table.data());
    WriteFileAtomically(path, std::span(bytes, sizeof(FrequencyTable)));
}

void StartupLoad(Program& program) {
    ResetFrequencyTable(program.table);
    if (program.freqFilename.isEmpty()) return;
    struct stat st {};
    // A path that does not exist or is not a regular file keeps the defaults; a regular file that
    // cannot be read still throws.
    if (::stat(LocalPath(program.freqFilename).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ReadFrequencyFile(program.table, program.freqFilename);
}

namespace {
bool printable(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7F;
}

void blankOut(char (&chars)[6]) {
    std::memset(chars, ' ', sizeof chars);
}
} // namespace

void CorrectDownloadedRecord(ChannelRecord& record) {
    // Only the first character decides; with a printable first byte the other five are kept as
    // stored, and both lengths are then forced to six.
    if (!printable(record.name[0])) blankOut(record.name);
    if (!printable(record.type[0])) blankOut(record.type);
    record.nameLength = 6;
    record.typeLength = 6;
    if (record.frequency < LowestFrequency)
        record.frequency = LowestFrequency;
    else if (record.frequency > HighestFrequency)
        record.frequency = HighestFrequency;
    // An off-raster value is replaced by the lowest frequency, not rounded: with a 25 raster,
    // 121510 leaves 10 and becomes LowestFrequency.
    if (record.frequency % FrequencyRaster != 0) record.frequency = LowestFrequency;
}

bool HasUnsavedChanges(const Program& program) {
    // Bytewise, so reserved bytes and characters beyond a length also count as changes.
    return std::memcmp(program.table.data(), program.savedTable.data(), sizeof program.table) != 0;
}

void MarkTableSaved(Program& program) {
    program.savedTable = program.table;
}

QString ListName(const Program& program) {
    if (program.freqFilename.isEmpty()) return QStringLiteral("Untitled");
    return QFileInfo(program.freqFilename).fileName();
}

} // namespace corbel
