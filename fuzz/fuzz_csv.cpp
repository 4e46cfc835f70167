// The CSV reader of frequency lists.
//
// The input is the file. A rejected file must leave the table as it was and
// name a line; an accepted one must leave every channel on the band's
// 25 kHz raster with printable names. Whatever the table then holds, its
// export must read back to the same channels.

#include <cstring>

#include <QByteArray>

#include "core/channel.h"
#include "freqlist/csv.h"
#include "freqlist/freqtable.h"
#include "fuzzsupport.h"

using namespace corbel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrequencyTable table{};
    ResetFrequencyTable(table);
    for (int n = 0; n < ChannelCount; ++n) table[n].frequency = 108000 + 25 * n;
    const FrequencyTable before = table;

    const CsvResult result = ParseFrequencyCsv(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), table);
    if (!result.ok) {
        FUZZ_CHECK(result.line >= 1);
        FUZZ_CHECK(!result.message.isEmpty());
        FUZZ_CHECK(std::memcmp(&table, &before, sizeof table) == 0);
        return 0;
    }
    for (const ChannelRecord& r : table) {
        FUZZ_CHECK(r.frequency >= 108000 && r.frequency <= 136975 && r.frequency % 25 == 0);
        FUZZ_CHECK(r.nameLength <= 6 && r.typeLength <= 6);
        for (int i = 0; i < r.nameLength; ++i) FUZZ_CHECK(r.name[i] >= 0x20 && r.name[i] < 0x7F);
        for (int i = 0; i < r.typeLength; ++i) FUZZ_CHECK(r.type[i] >= 0x20 && r.type[i] < 0x7F);
    }

    // The export of what was imported reads back to the same channels.
    FrequencyTable again{};
    ResetFrequencyTable(again);
    FUZZ_CHECK(ParseFrequencyCsv(FrequencyCsv(table), again).ok);
    for (int n = 0; n < ChannelCount; ++n) {
        FUZZ_CHECK(again[n].frequency == table[n].frequency);
        FUZZ_CHECK(std::memcmp(again[n].name, table[n].name, table[n].nameLength) == 0);
        FUZZ_CHECK(std::memcmp(again[n].type, table[n].type, table[n].typeLength) == 0);
    }
    return 0;
}
