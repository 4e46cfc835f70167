#include "freqlist/freqtable.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomicfile.h"
#include "core/program.h"

namespace corbel {

namespace {

constexpr int RecordSize = static_cast<int>(sizeof(ChannelRecord));

} // namespace

void ResetFrequencyTable(FrequencyTable& table) {
    for (ChannelRecord& r : table) {
        r.frequency = DefaultFrequency;
        r.nameLength = 0;
        r.typeLength = 0;
        r.reserved19 = 0;
    }
}

void ReadFrequencyFile(FrequencyTable& table, const QString& path) {
    const std::string name = LocalPath(path);
    UniqueFd file(OpenForReading(name));

    for (ChannelRecord& record : table) {
        // Straight into the entry: a short read leaves the bytes that came.
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        const ssize_t got = ReadFully(file.fd, bytes, RecordSize);
        if (got < 0) throw EInOutError::fromErrno(errno, name);
        if (got < RecordSize) throw EInOutError::readBeyondEnd();
    }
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
    if (::stat(LocalPath(program.freqFilename).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ReadFrequencyFile(program.table, program.freqFilename);
}

} // namespace corbel
