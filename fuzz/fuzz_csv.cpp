// The CSV reader of frequency lists, in each of its layouts (our own, the
// radio-programming tool's, the airport-frequency list's).
//
// The input is the file; its length picks the first channel, whether an
// airport filter is given and whether the rows are pasted (renumbered). A rejected file must leave
// the table as it was and name a line; an accepted one must leave every channel on the band's 25
// kHz raster with printable names. Whatever the table then holds, its export must read back to the
// same channels.

#include <cstring>
#include <vector>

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

    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CsvOptions options;
    options.firstChannel = 1 + int(size % 100);
    if (size % 3 == 0) options.airports = {"EDDF", "eddm", "KJFK"};
    // A paste: the rows move to the channels from firstChannel on.
    options.renumber = size % 5 == 0;

    // The report: every row on a channel of its own, on the raster, short
    // printable names; nothing but a rejection without a line.
    const CsvImport import = ReadFrequencyCsv(bytes, options);
    if (import.ok) {
        std::vector<bool> taken(ChannelCount, false);
        for (const CsvRow& row : import.rows) {
            FUZZ_CHECK(row.line >= 2);
            FUZZ_CHECK(row.channel >= 1 && row.channel <= ChannelCount);
            FUZZ_CHECK(!taken[std::size_t(row.channel - 1)]);
            taken[std::size_t(row.channel - 1)] = true;
            FUZZ_CHECK(row.frequency >= 108000 && row.frequency <= 136975);
            FUZZ_CHECK(row.frequency % 25 == 0);
            FUZZ_CHECK(row.name.size() <= 6 && row.type.size() <= 6);
        }
        for (const CsvSkip& skip : import.skipped)
            FUZZ_CHECK(skip.line >= 2 && !skip.reason.isEmpty());
        FUZZ_CHECK(import.layout != CsvLayout::Corbel || import.skipped.isEmpty());
        FUZZ_CHECK(!CsvReportLines(import, "fuzz.csv").isEmpty());
    }

    const CsvResult result = ParseFrequencyCsv(bytes, table, options);
    FUZZ_CHECK(result.ok == import.ok);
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
