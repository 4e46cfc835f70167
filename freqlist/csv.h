#pragma once

// The frequency list as CSV text for spreadsheets: a header line
// "Channel,Name,Type,Frequency", then one line per channel with the
// frequency in MHz ("121.500"). Export writes all 100 channels; import
// takes the channels a file names, all or nothing.

#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "core/channel.h"

namespace corbel {

struct CsvResult {
    bool ok = true;
    int line = 0;    // 1-based line of the first bad record; 0 when ok
    QString message; // what is wrong with it, no line number, no full stop
};

// Reads a whole CSV file and, only when every record is good, stores the
// channels it names into the table. A rejected file leaves the table as it
// was. Accepts a byte-order mark, CRLF or LF, "," or ";" between fields
// and the columns in any order.
CsvResult ParseFrequencyCsv(QByteArrayView bytes, FrequencyTable& table);

// The same from a file of at most 64 KiB; a larger one is rejected (line
// 0). File errors, a FIFO or a device among them, throw EInOutError.
CsvResult ReadFrequencyCsvFile(const QString& path, FrequencyTable& table);

// All 100 channels, CRLF line ends, UTF-8 without a byte-order mark.
QByteArray FrequencyCsv(const FrequencyTable& table);

// A file that was not imported: what() is "<file>, line <n>: <reason>.
// Nothing was imported", without the report's full stop.
class CsvError : public std::runtime_error {
  public:
    CsvError(const std::string& text, int line) : std::runtime_error(text), line_(line) {}
    int line() const { return line_; }

  private:
    int line_;
};

// Reads the file and imports it. File errors throw EInOutError, a rejected
// file CsvError; the table changes only on success.
void ImportFrequencyCsv(FrequencyTable& table, const QString& path);
// Writes FrequencyCsv through a temporary file and a rename.
void ExportFrequencyCsv(const FrequencyTable& table, const QString& path);

} // namespace corbel
