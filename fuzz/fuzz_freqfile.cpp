// The frequency database reader and the checks every downloaded channel
// record goes through.
//
// The input is the file. Reading must take exactly the file's first 2000
// bytes into the table; a shorter file must fail with "Read beyond end of
// file" after storing the records in front of the gap (and what came of
// the broken one), leaving those behind it alone. Then each record goes
// through the download corrections, whose result must be a channel the
// radio accepts, and which change nothing the second time. Last, the table
// written back and read again must come back byte for byte.

#include <cstring>
#include <string>

#include <QString>

#include "core/channel.h"
#include "core/ioerror.h"
#include "freqlist/freqtable.h"
#include "fuzzsupport.h"

using namespace corbel;
using namespace corbel::fuzz;

namespace {

constexpr std::size_t RecordBytes = sizeof(ChannelRecord);

bool printable(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7F;
}

bool allBlank(const char (&chars)[6]) {
    for (char c : chars)
        if (c != ' ') return false;
    return true;
}

void checkCorrected(const ChannelRecord& before, const ChannelRecord& after) {
    FUZZ_CHECK(after.frequency >= 108000 && after.frequency <= 136975);
    FUZZ_CHECK(after.frequency % 25 == 0);
    // A frequency already valid is kept.
    if (before.frequency >= 108000 && before.frequency <= 136975 && before.frequency % 25 == 0)
        FUZZ_CHECK(after.frequency == before.frequency);
    FUZZ_CHECK(after.nameLength == 6 && after.typeLength == 6);
    if (printable(before.name[0]))
        FUZZ_CHECK(std::memcmp(after.name, before.name, 6) == 0);
    else
        FUZZ_CHECK(allBlank(after.name));
    if (printable(before.type[0]))
        FUZZ_CHECK(std::memcmp(after.type, before.type, 6) == 0);
    else
        FUZZ_CHECK(allBlank(after.type));
    FUZZ_CHECK(after.reserved18 == before.reserved18 && after.reserved19 == before.reserved19);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchDir() + "/list.dat";
    WriteWholeFile(path, {data, size});

    FrequencyTable table;
    // A pattern the file's bytes are unlikely to repeat, to see what was
    // left alone.
    auto* tableBytes = reinterpret_cast<std::uint8_t*>(table.data());
    for (std::size_t i = 0; i < sizeof table; ++i)
        tableBytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    FrequencyTable untouched = table;

    const auto qpath = QString::fromStdString(path);
    bool shortFile = false;
    try {
        ReadFrequencyFile(table, qpath);
    } catch (const EInOutError& e) {
        FUZZ_CHECK(e.code() == EInOutError::ReadBeyondEnd);
        FUZZ_CHECK(std::string(e.what()) == "Read beyond end of file");
        shortFile = true;
    }
    const std::size_t full = sizeof(FrequencyTable);
    FUZZ_CHECK(shortFile == (size < full));
    const std::size_t got = std::min(size, full);
    FUZZ_CHECK(std::memcmp(tableBytes, data, got) == 0);
    // Records behind the broken one stay as they were.
    const std::size_t firstUntouched = shortFile ? (size / RecordBytes + 1) * RecordBytes : full;
    if (firstUntouched < full) {
        const auto* before = reinterpret_cast<const std::uint8_t*>(untouched.data());
        FUZZ_CHECK(std::memcmp(tableBytes + firstUntouched, before + firstUntouched,
                               full - firstUntouched) == 0);
    }

    for (ChannelRecord& record : table) {
        const ChannelRecord before = record;
        CorrectDownloadedRecord(record);
        checkCorrected(before, record);
        const ChannelRecord once = record;
        CorrectDownloadedRecord(record);
        FUZZ_CHECK(std::memcmp(&once, &record, RecordBytes) == 0);
    }

    const std::string copy = ScratchDir() + "/copy.dat";
    WriteFrequencyFile(table, QString::fromStdString(copy));
    FrequencyTable again;
    ReadFrequencyFile(again, QString::fromStdString(copy));
    FUZZ_CHECK(std::memcmp(again.data(), table.data(), full) == 0);
    FUZZ_CHECK(ReadWholeFile(copy).size() == full);
    return 0;
}
