#pragma once

// The frequency list as CSV text for spreadsheets: a header line
// "Channel,Name,Type,Frequency", then one line per channel with the
// frequency in MHz ("121.500"). Export writes all 100 channels; import
// takes the channels a file names, all or nothing.
//
// Import also reads two foreign layouts, told apart by their header: the
// common radio-programming tool's ("Location,Name,Frequency,...") and the
// public airport-frequency list's ("id,airport_ref,airport_ident,type,
// description,frequency_mhz"). Their rows that the radio cannot hold are
// skipped with a reason, and the rest imported.

#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/channel.h"

namespace corbel {

enum class CsvLayout { Corbel, RadioProgramming, Airports };

struct CsvOptions {
    int firstChannel = 1; // airport layout: the channel of the first row kept
    QStringList airports; // airport layout: only these, in this order; empty: all
    // Pasting: the rows keep their distances but start at firstChannel,
    // whatever channels they name. Our own layout refuses a row that would
    // go past channel 100; the others skip it.
    bool renumber = false;
};

// A row that goes into the list.
struct CsvRow {
    int line = 0;
    int channel = 0; // 1..100
    QByteArray name; // printable ASCII, at most 6, no padding
    QByteArray type;
    std::int32_t frequency = 0; // kHz, on the band's 25 kHz raster
    QStringList notes;          // what was changed on the way: a cut name, an 8.33 kHz name
};

// A row that the radio cannot hold: it takes no channel.
struct CsvSkip {
    int line = 0;
    QString reason;
};

// What a file would import, before anything changes.
struct CsvImport {
    bool ok = true;
    int line = 0;    // the line that rejects the whole file; 0 when ok
    QString message; // why, no line number, no full stop
    CsvLayout layout = CsvLayout::Corbel;
    QStringList unusedColumns;
    QStringList notes; // about the whole file (an airport with no rows)
    QList<CsvRow> rows;
    QList<CsvSkip> skipped;
    // The channels the rows name (index 0 = channel 1).
    std::vector<bool> named() const;
};

// Reads the file's rows as the layout its header names; nothing changes.
CsvImport ReadFrequencyCsv(QByteArrayView bytes, const CsvOptions& options = {});
// Stores the rows of a good import into their channels.
void ApplyCsvImport(const CsvImport& import, FrequencyTable& table);

// "our own", "radio-programming", "airport-frequency".
QString CsvLayoutName(CsvLayout layout);
// The import as a person reads it: the layout and the columns not used,
// one line per row imported or skipped, then how many of each.
QStringList CsvReportLines(const CsvImport& import, const QString& fileName);
// {"layout", "unusedColumns", "notes", "imported": [{line, channel, name,
// type, frequency, notes}], "skipped": [{line, reason}]}
QJsonObject CsvReportJson(const CsvImport& import);

struct CsvResult {
    bool ok = true;
    int line = 0;    // 1-based line of the first bad record; 0 when ok
    QString message; // what is wrong with it, no line number, no full stop
};

// Reads a whole CSV file and, only when every record is good, stores the
// channels it names into the table. A rejected file leaves the table as it
// was. Accepts a byte-order mark, CRLF or LF, ",", ";" or a tab between
// fields and the columns in any order.
CsvResult ParseFrequencyCsv(QByteArrayView bytes, FrequencyTable& table,
                            const CsvOptions& options = {});

// All 100 channels, CRLF line ends, UTF-8 without a byte-order mark.
QByteArray FrequencyCsv(const FrequencyTable& table);
// The header and the given channels (table indexes), in table order.
QByteArray FrequencyCsv(const FrequencyTable& table, const std::vector<int>& channels);

// A file that was not imported: what() is "<file>, line <n>: <reason>.
// Nothing was imported", without the report's full stop.
class CsvError : public std::runtime_error {
  public:
    CsvError(const std::string& text, int line) : std::runtime_error(text), line_(line) {}
    int line() const { return line_; }

  private:
    int line_;
};

// The file's bytes, at most 16 MiB (an airport-frequency file; other
// layouts are refused over 1 MiB when read). File errors, a FIFO or a
// device among them, throw EInOutError; a larger file CsvError (line 0).
QByteArray ReadCsvFile(const QString& path);
// "<file>, line <n>: <reason>. Nothing was imported" for a rejected import.
CsvError CsvRejection(const QString& path, const CsvImport& import);
// Reads the file and imports it. File errors throw EInOutError, a rejected
// file CsvError; the table changes only on success.
CsvImport ImportFrequencyCsv(FrequencyTable& table, const QString& path,
                             const CsvOptions& options = {});
// Writes FrequencyCsv through a temporary file and a rename.
void ExportFrequencyCsv(const FrequencyTable& table, const QString& path);

} // namespace corbel
