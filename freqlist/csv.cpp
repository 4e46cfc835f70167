#include "freqlist/csv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>

#include "core/atomicfile.h"
#include "core/ioerror.h"
#include "core/localpath.h"
#include "freqlist/channelcheck.h"
#include "freqlist/channeltext.h"
#include "freqlist/freqtable.h"

namespace corbel {

namespace {

constexpr int ShortTextSize = 6;
// A full list is about 3 KB; a list of ours or of a radio-programming tool
// over 1 MiB is not one. The public airport-frequency file holds the whole
// world (about 2 MB today) and is filtered by airport, so it may be larger;
// nothing over 16 MiB is read at all, so an endless input cannot fill memory.
constexpr qsizetype LargestList = 1024 * 1024;
constexpr qsizetype LargestFile = 16 * 1024 * 1024;
const char* const TooLarge = "the file is larger than a frequency list can be";

enum Column { ChannelColumn, NameColumn, TypeColumn, FrequencyColumn, ColumnCount };
constexpr std::array<const char*, ColumnCount> ColumnNames = {"Channel", "Name", "Type",
                                                              "Frequency"};

bool printableAscii(char c) {
    return c >= 0x20 && c <= 0x7E;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A field as it may appear in a message: short, printable, quoted.
QString shown(const QByteArray& field) {
    QByteArray b = field.left(16);
    for (char& c : b)
        if (!printableAscii(c)) c = '?';
    if (field.size() > 16) b += "...";
    return '"' + QString::fromLatin1(b) + '"';
}

QString megahertz(std::int32_t khz) {
    return MegahertzText(khz);
}

// Splits the text into records as RFC 4180 says: fields between
// separators, a quoted field may hold separators, quotes ("") and line
// breaks. A record ends at CRLF, LF, or the end of the text.
class RecordReader {
  public:
    explicit RecordReader(QByteArrayView text) : text_(text) {
        if (text_.startsWith("\xEF\xBB\xBF")) pos_ = 3;
        sep_ = guessSeparator();
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    int line() const { return line_; } // the line the next record starts on

    // False with error set when the quoting is broken.
    bool next(QList<QByteArray>& fields, QString& error) {
        fields.clear();
        for (;;) {
            QByteArray field;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                if (!quoted(field, error)) return false;
                if (pos_ < text_.size() && text_[pos_] != sep_ && lineEnd() == 0) {
                    error = QStringLiteral("text follows a closing quote");
                    return false;
                }
            } else {
                while (pos_ < text_.size() && text_[pos_] != sep_ && lineEnd() == 0) {
                    if (text_[pos_] == '"') {
                        error = QStringLiteral("a quote stands inside a field that is not quoted");
                        return false;
                    }
                    field += text_[pos_++];
                }
            }
            fields.append(field);
            if (pos_ >= text_.size()) return true;
            if (text_[pos_] == sep_) {
                ++pos_;
                continue;
            }
            pos_ += lineEnd();
            ++line_;
            return true;
        }
    }

  private:
    // The separator of the header line: the first comma, semicolon or tab
    // (a spreadsheet's copied cells are tab-separated).
    char guessSeparator() const {
        for (qsizetype i = pos_; i < text_.size() && text_[i] != '\n'; ++i)
            if (text_[i] == ',' || text_[i] == ';' || text_[i] == '\t') return text_[i];
        return ',';
    }

    // Length of the line end at the reading position: 2 for CRLF, 1 for LF
    // or a CR that ends the text, 0 for none.
    qsizetype lineEnd() const {
        if (pos_ >= text_.size()) return 0;
        if (text_[pos_] == '\n') return 1;
        if (text_[pos_] != '\r') return 0;
        if (pos_ + 1 == text_.size()) return 1;
        return text_[pos_ + 1] == '\n' ? 2 : 0;
    }

    bool quoted(QByteArray& field, QString& error) {
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) {
                error = QStringLiteral("a quoted field is not closed");
                return false;
            }
            const char c = text_[pos_++];
            if (c == '"') {
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    field += '"';
                    ++pos_;
                    continue;
                }
                return true;
            }
            if (c == '\n') ++line_;
            field += c;
        }
    }

    QByteArrayView text_;
    qsizetype pos_ = 0;
    int line_ = 1;
    char sep_ = ',';
};

bool allEmpty(const QList<QByteArray>& fields) {
    return std::all_of(fields.begin(), fields.end(),
                       [](const QByteArray& f) { return f.trimmed().isEmpty(); });
}

// Channel number 1..100 from a field of digits; 0 when it is no number,
// -1 when it is out of range.
int channelNumber(const QByteArray& field) {
    const QByteArray t = field.trimmed();
    if (t.isEmpty() || !std::all_of(t.begin(), t.end(), isDigit)) return 0;
    const int n = t.size() > 9 ? -1 : t.toInt();
    return n >= 1 && n <= ChannelCount ? n : -1;
}

// A name or type: printable ASCII, at most six characters once the
// padding blanks at its end are gone. Empty means none.
QString checkShortText(const char* what, const QByteArray& field, QByteArray& text) {
    if (!std::all_of(field.begin(), field.end(), printableAscii))
        return QStringLiteral("the %1 has a character that is not printable ASCII").arg(what);
    text = field;
    while (text.endsWith(' ')) text.chop(1);
    if (text.size() > ShortTextSize)
        return QStringLiteral("the %1 %2 is longer than %3 characters")
            .arg(what, shown(text))
            .arg(ShortTextSize);
    return {};
}

// Padded with blanks to six, length 6, as the editor stores it; no text
// is length 0 with the character bytes cleared, as a fresh table holds it.
void storeShortText(const QByteArray& text, std::uint8_t& length, char (&chars)[6]) {
    if (text.isEmpty()) {
        length = 0;
        std::memset(chars, 0, sizeof chars);
        return;
    }
    StoreShortText(QString::fromLatin1(text), length, chars);
}

// A name or type as exported: its valid characters without the padding
// blanks behind them. Bytes outside printable ASCII are kept as the
// Latin-1 characters the editor stores them as, written in UTF-8.
QByteArray exportedShortText(std::uint8_t length, const char (&chars)[6]) {
    QByteArray raw(chars, std::min<int>(length, ShortTextSize));
    while (raw.endsWith(' ')) raw.chop(1);
    return QString::fromLatin1(raw).toUtf8();
}

QByteArray csvField(const QByteArray& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray quoted = text;
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

CsvImport rejected(int line, const QString& message) {
    CsvImport import;
    import.ok = false;
    import.line = line;
    import.message = message;
    return import;
}

// Which columns a layout reads; nullptr where it has none.
struct LayoutColumns {
    CsvLayout layout;
    std::array<const char*, ColumnCount> names;
};
constexpr LayoutColumns CorbelColumns{CsvLayout::Corbel, ColumnNames};
constexpr LayoutColumns RadioColumns{CsvLayout::RadioProgramming,
                                     {"Location", "Name", nullptr, "Frequency"}};
constexpr LayoutColumns AirportColumns{CsvLayout::Airports,
                                       {nullptr, "airport_ident", "type", "frequency_mhz"}};

bool headerHas(const QList<QByteArray>& header, const char* name) {
    return std::any_of(header.begin(), header.end(), [&](const QByteArray& f) {
        return f.trimmed().compare(name, Qt::CaseInsensitive) == 0;
    });
}

const LayoutColumns& layoutOf(const QList<QByteArray>& header) {
    if (headerHas(header, "Location")) return RadioColumns;
    if (headerHas(header, "airport_ident") || headerHas(header, "frequency_mhz"))
        return AirportColumns;
    return CorbelColumns;
}

// MHz as the foreign layouts write it, up to six decimals ("118.100000").
// hz gets the value to the Hz; finer is set when a digit past the sixth
// decimal is not 0. False when the text is no such number.
bool readForeignMegahertz(const QByteArray& field, std::int64_t& hz, bool& finer) {
    const QByteArray t = field.trimmed();
    qsizetype i = 0;
    std::int64_t whole = 0;
    while (i < t.size() && isDigit(t[i])) {
        whole = std::min<std::int64_t>(whole * 10 + (t[i] - '0'), 1'000'000);
        ++i;
    }
    if (i == 0) return false;
    std::int64_t fraction = 0;
    finer = false;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        const qsizetype first = i;
        std::int64_t place = 100'000;
        for (; i < t.size() && isDigit(t[i]); ++i) {
            if (place > 0)
                fraction += (t[i] - '0') * place;
            else if (t[i] != '0')
                finer = true;
            place /= 10;
        }
        if (i == first) return false;
    }
    if (i != t.size()) return false;
    hz = whole * 1'000'000 + fraction;
    return true;
}

// Our own layout's MHz: the same number ("." or "," as decimal mark:
// spreadsheets that separate fields with ";" write a decimal comma), with
// at most three decimals that are not 0. False when the text is no such
// number.
bool readMegahertz(const QByteArray& field, std::int64_t& khz) {
    std::int64_t hz = 0;
    bool finer = false;
    if (!readForeignMegahertz(field, hz, finer) || finer || hz % 1000 != 0) return false;
    khz = hz / 1000;
    return true;
}

// The frequency a foreign row's value stands for, or why the radio cannot
// hold it. Airband lists name 8.33 kHz channels: a value whose kHz end in
// 05, 30, 55 or 80 names the 25 kHz frequency 5 kHz below it; other values
// off the 25 kHz raster are 8.33 kHz channels this radio cannot tune.
struct Tuned {
    std::int32_t khz = 0;
    QString note;   // the value was read as another frequency
    QString reason; // not empty: the row is skipped
};

Tuned tune(const QByteArray& field, std::int64_t hz, bool finer) {
    Tuned t;
    const std::int64_t khz = hz / 1000;
    const QString written = QString::fromLatin1(field.trimmed());
    const bool onKilohertz = hz % 1000 == 0 && !finer;
    std::int64_t value = khz;
    if (onKilohertz && khz % FrequencyRaster == 5) {
        value = khz - 5;
        t.note = QStringLiteral("%1 is the 8.33 kHz channel name of %2 MHz")
                     .arg(MegahertzText(static_cast<std::int32_t>(khz)),
                          MegahertzText(static_cast<std::int32_t>(value)));
    }
    if (value < LowestFrequency || value > HighestFrequency) {
        t.reason = QStringLiteral("%1 is outside %2 to %3")
                       .arg(onKilohertz ? MegahertzText(static_cast<std::int32_t>(khz)) : written,
                            MegahertzText(LowestFrequency), MegahertzText(HighestFrequency));
        return t;
    }
    if (!onKilohertz || value % FrequencyRaster != 0) {
        const std::int64_t rest = khz % FrequencyRaster;
        if (onKilohertz && (rest == 10 || rest == 15)) {
            // 118.010 names 118.0083 MHz, 118.015 names 118.0167 MHz.
            const std::int64_t hertz = (khz - rest) * 1000 + (rest == 10 ? 8333 : 16667);
            t.reason = QStringLiteral("%1 is an 8.33 kHz channel (%2.%3 MHz) that this radio "
                                      "cannot tune")
                           .arg(MegahertzText(static_cast<std::int32_t>(khz)))
                           .arg(hertz / 1'000'000)
                           .arg(hertz % 1'000'000 / 100, 4, 10, QLatin1Char('0'));
        } else {
            t.reason =
                QStringLiteral("%1 is off the 25 kHz step: an 8.33 kHz channel that "
                               "this radio cannot tune")
                    .arg(onKilohertz ? MegahertzText(static_cast<std::int32_t>(khz)) : written);
        }
        return t;
    }
    t.khz = static_cast<std::int32_t>(value);
    return t;
}

// A foreign name or type: printable ASCII, cut to six with a note.
QString foreignShortText(const char* what, const QByteArray& field, QByteArray& text,
                         QStringList& notes) {
    text = field.trimmed();
    if (!std::all_of(text.begin(), text.end(), printableAscii))
        return QStringLiteral("the %1 %2 holds a character outside printable ASCII")
            .arg(what, shown(text));
    if (text.size() > ShortTextSize) {
        notes << QStringLiteral("%1 %2 cut to \"%3\"")
                     .arg(what, shown(text), QString::fromLatin1(text.left(ShortTextSize)));
        text.truncate(ShortTextSize);
    }
    return {};
}

// A foreign row read, not yet judged.
struct Pending {
    int line = 0;
    int location = 0; // radio layout
    int order = 0;    // airport layout: place of its airport in the filter
    QByteArray name, type, frequencyField;
    std::int64_t hz = 0;
    bool finer = false;
};

CsvImport readRows(RecordReader& reader, const LayoutColumns& layout,
                   const std::array<qsizetype, ColumnCount>& columnOf, qsizetype columns,
                   const CsvOptions& options) {
    CsvImport import;
    import.layout = layout.layout;
    QList<QByteArray> fields;
    QString error;
    QList<Pending> pending;
    QStringList filter;
    for (const QString& a : options.airports)
        if (!a.trimmed().isEmpty()) filter << a.trimmed().toUpper();
    std::vector<bool> airportSeen(static_cast<std::size_t>(filter.size()));
    bool zeroBased = false;

    while (!reader.atEnd()) {
        const int line = reader.line();
        if (!reader.next(fields, error)) return rejected(line, error);
        if (allEmpty(fields)) continue;
        if (fields.size() != columns)
            return rejected(line, QStringLiteral("the line has %1 %2, the header %3")
                                      .arg(fields.size())
                                      .arg(fields.size() == 1 ? "field" : "fields")
                                      .arg(columns));
        Pending row;
        row.line = line;
        row.name = fields[columnOf[NameColumn]];
        if (columnOf[TypeColumn] >= 0) row.type = fields[columnOf[TypeColumn]];
        if (layout.layout == CsvLayout::Airports && !filter.isEmpty()) {
            // Rows of other airports are not looked at.
            row.order = int(filter.indexOf(QString::fromLatin1(row.name.trimmed()).toUpper()));
            if (row.order < 0) continue;
            airportSeen[static_cast<std::size_t>(row.order)] = true;
        }
        if (layout.layout == CsvLayout::RadioProgramming) {
            const QByteArray location = fields[columnOf[ChannelColumn]].trimmed();
            if (location.isEmpty() || !std::all_of(location.begin(), location.end(), isDigit))
                return rejected(
                    line, QStringLiteral("the Location %1 is not a number").arg(shown(location)));
            row.location = location.size() > 6 ? 999999 : location.toInt();
            if (row.location == 0) zeroBased = true;
        }
        row.frequencyField = fields[columnOf[FrequencyColumn]];
        if (!readForeignMegahertz(row.frequencyField, row.hz, row.finer))
            return rejected(line, QStringLiteral("the frequency %1 is not a number of MHz "
                                                 "like 121.500")
                                      .arg(shown(row.frequencyField)));
        pending.append(row);
    }
    for (qsizetype i = 0; i < filter.size(); ++i)
        if (!airportSeen[static_cast<std::size_t>(i)])
            import.notes << QStringLiteral("no rows for the airport %1").arg(filter[i]);
    // The filter's order, each airport's rows in file order.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.order < b.order; });

    std::array<int, ChannelCount> lineOf{};
    int next = std::clamp(options.firstChannel, 1, ChannelCount);
    for (const Pending& p : pending) {
        CsvRow row;
        row.line = p.line;
        QString reason = foreignShortText("name", p.name, row.name, row.notes);
        if (reason.isEmpty()) reason = foreignShortText("type", p.type, row.type, row.notes);
        Tuned tuned;
        if (reason.isEmpty()) {
            tuned = tune(p.frequencyField, p.hz, p.finer);
            reason = tuned.reason;
        }
        if (reason.isEmpty() && layout.layout == CsvLayout::RadioProgramming) {
            row.channel = p.location + (zeroBased ? 1 : 0);
            if (row.channel < 1 || row.channel > ChannelCount)
                reason = QStringLiteral("Location %1 is no channel of this radio (1 to %2)")
                             .arg(p.location)
                             .arg(ChannelCount);
            else if (const int seen = lineOf[static_cast<std::size_t>(row.channel - 1)])
                reason = QStringLiteral("channel %1 was already given on line %2")
                             .arg(row.channel)
                             .arg(seen);
        } else if (reason.isEmpty()) {
            if (next > ChannelCount)
                reason = QStringLiteral("no channel left");
            else
                row.channel = next++;
        }
        if (!reason.isEmpty()) {
            import.skipped.append({p.line, reason});
            continue;
        }
        lineOf[static_cast<std::size_t>(row.channel - 1)] = p.line;
        row.frequency = tuned.khz;
        if (!tuned.note.isEmpty()) row.notes << tuned.note;
        import.rows.append(row);
    }
    return import;
}

// Pasting: the lowest channel named goes to options.firstChannel and the
// others keep their distance from it.
CsvImport renumbered(CsvImport import, const CsvOptions& options) {
    if (!import.ok || !options.renumber || import.layout == CsvLayout::Airports ||
        import.rows.isEmpty())
        return import;
    int lowest = ChannelCount;
    for (const CsvRow& row : import.rows) lowest = std::min(lowest, row.channel);
    const int shift = std::clamp(options.firstChannel, 1, ChannelCount) - lowest;
    QList<CsvRow> kept;
    for (CsvRow row : import.rows) {
        const int channel = row.channel + shift;
        if (channel <= ChannelCount) {
            row.channel = channel;
            kept.append(row);
            continue;
        }
        // Our own layout is all or nothing, as its import is.
        if (import.layout == CsvLayout::Corbel)
            return rejected(row.line, QStringLiteral("channel %1 would go to channel %2, past "
                                                     "channel %3")
                                          .arg(row.channel)
                                          .arg(channel)
                                          .arg(ChannelCount));
        const auto at = std::find_if(import.skipped.begin(), import.skipped.end(),
                                     [&](const CsvSkip& k) { return k.line > row.line; });
        import.skipped.insert(at, {row.line, QStringLiteral("no channel left")});
    }
    import.rows = kept;
    return import;
}

} // namespace

std::vector<bool> CsvImport::named() const {
    std::vector<bool> named(ChannelCount, false);
    for (const CsvRow& row : rows) named[static_cast<std::size_t>(row.channel - 1)] = true;
    return named;
}

namespace {
CsvImport readFrequencyCsv(QByteArrayView bytes, const CsvOptions& options);
} // namespace

CsvImport ReadFrequencyCsv(QByteArrayView bytes, const CsvOptions& options) {
    return renumbered(readFrequencyCsv(bytes, options), options);
}

namespace {
// Long on purpose: one pass over the records, every layout's columns read
// where the record is at hand.
CsvImport readFrequencyCsv(QByteArrayView bytes, const CsvOptions& options) {
    RecordReader reader(bytes);
    QList<QByteArray> fields;
    QString error;

    if (reader.atEnd())
        return rejected(1, QStringLiteral("the file is empty; its first line must be the header "
                                          "Channel,Name,Type,Frequency"));
    if (!reader.next(fields, error)) return rejected(1, error);
    const LayoutColumns& layout = layoutOf(fields);
    if (layout.layout != CsvLayout::Airports && bytes.size() > LargestList)
        return rejected(0, QString::fromLatin1(TooLarge));
    const bool own = layout.layout == CsvLayout::Corbel;
    std::array<qsizetype, ColumnCount> columnOf;
    columnOf.fill(-1);
    QStringList unused;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray name = fields[i].trimmed();
        const auto known =
            std::find_if(layout.names.begin(), layout.names.end(), [&](const char* c) {
                return c && name.compare(c, Qt::CaseInsensitive) == 0;
            });
        if (known == layout.names.end()) {
            // Our own layout is exact; the foreign ones carry columns we do not use.
            if (own)
                return rejected(1, QStringLiteral("the header has the unknown column %1; it must "
                                                  "name Channel, Name, Type and Frequency")
                                       .arg(shown(name)));
            if (!unused.contains(QString::fromLatin1(name))) unused << QString::fromLatin1(name);
            continue;
        }
        const auto column = known - layout.names.begin();
        if (columnOf[column] >= 0)
            return rejected(
                1,
                QStringLiteral("the header names the column %1 twice").arg(QLatin1String(*known)));
        columnOf[column] = i;
    }
    for (int c = 0; c < ColumnCount; ++c)
        if (layout.names[c] && columnOf[c] < 0)
            return rejected(
                1,
                QStringLiteral("the header has no column %1").arg(QLatin1String(layout.names[c])));
    if (!own) {
        CsvImport import = readRows(reader, layout, columnOf, fields.size(), options);
        import.unusedColumns = unused;
        return import;
    }

    CsvImport import;
    std::array<int, ChannelCount> lineOf{};
    while (!reader.atEnd()) {
        const int line = reader.line();
        if (!reader.next(fields, error)) return rejected(line, error);
        if (allEmpty(fields)) continue; // a blank line, or one of separators only
        if (fields.size() != qsizetype(ColumnCount))
            return rejected(line, QStringLiteral("the line has %1 %2, the header %3")
                                      .arg(fields.size())
                                      .arg(fields.size() == 1 ? "field" : "fields")
                                      .arg(int(ColumnCount)));

        const QByteArray& channelField = fields[columnOf[ChannelColumn]];
        const int channel = channelNumber(channelField);
        if (channel == 0)
            return rejected(
                line, QStringLiteral("the channel %1 is not a number").arg(shown(channelField)));
        if (channel < 0)
            return rejected(line, QStringLiteral("the channel %1 is not from 1 to %2")
                                      .arg(QString::fromLatin1(channelField.trimmed()))
                                      .arg(ChannelCount));
        int& seen = lineOf[static_cast<std::size_t>(channel - 1)];
        if (seen != 0)
            return rejected(
                line,
                QStringLiteral("channel %1 was already given on line %2").arg(channel).arg(seen));
        seen = line;

        QByteArray name, type;
        QString bad = checkShortText("name", fields[columnOf[NameColumn]], name);
        if (bad.isEmpty()) bad = checkShortText("type", fields[columnOf[TypeColumn]], type);
        if (!bad.isEmpty()) return rejected(line, bad);

        const QByteArray& frequencyField = fields[columnOf[FrequencyColumn]];
        std::int64_t khz = 0;
        if (!readMegahertz(frequencyField, khz))
            return rejected(line, QStringLiteral("the frequency %1 is not a number of MHz "
                                                 "like 121.500")
                                      .arg(shown(frequencyField)));
        if (khz < LowestFrequency || khz > HighestFrequency)
            return rejected(line,
                            QStringLiteral("the frequency %1 is not from %2 to %3 MHz")
                                .arg(megahertz(static_cast<std::int32_t>(khz)),
                                     megahertz(LowestFrequency), megahertz(HighestFrequency)));
        if (khz % FrequencyRaster != 0)
            return rejected(line, QStringLiteral("the frequency %1 is not on the 25 kHz step")
                                      .arg(megahertz(static_cast<std::int32_t>(khz))));

        import.rows.append({line, channel, name, type, static_cast<std::int32_t>(khz), {}});
    }
    return import;
}
} // namespace

void ApplyCsvImport(const CsvImport& import, FrequencyTable& table) {
    if (!import.ok) return;
    for (const CsvRow& row : import.rows) {
        ChannelRecord& record = table[static_cast<std::size_t>(row.channel - 1)];
        record.frequency = row.frequency;
        storeShortText(row.name, record.nameLength, record.name);
        storeShortText(row.type, record.typeLength, record.type);
    }
}

CsvResult ParseFrequencyCsv(QByteArrayView bytes, FrequencyTable& table,
                            const CsvOptions& options) {
    const CsvImport import = ReadFrequencyCsv(bytes, options);
    if (!import.ok) return {false, import.line, import.message};
    ApplyCsvImport(import, table);
    return {};
}

QString CsvLayoutName(CsvLayout layout) {
    switch (layout) {
    case CsvLayout::RadioProgramming:
        return QStringLiteral("radio-programming");
    case CsvLayout::Airports:
        return QStringLiteral("airport-frequency");
    case CsvLayout::Corbel:
        break;
    }
    return QStringLiteral("our own");
}

namespace {
// A name or type in a report line: "-" for none, blank-padded to line up.
QString shownShortText(const QByteArray& text) {
    return (text.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(text))
        .leftJustified(ShortTextSize);
}
} // namespace

QStringList CsvReportLines(const CsvImport& import, const QString& fileName) {
    QStringList lines;
    QString head = QStringLiteral("%1: %2 layout").arg(fileName, CsvLayoutName(import.layout));
    if (!import.unusedColumns.isEmpty())
        head += QStringLiteral("; columns not used: %1").arg(import.unusedColumns.join(", "));
    lines << head;
    for (const QString& note : import.notes) lines << note;
    // In file order, imported and skipped rows alike.
    qsizetype r = 0, k = 0;
    while (r < import.rows.size() || k < import.skipped.size()) {
        const bool takeRow =
            k >= import.skipped.size() ||
            (r < import.rows.size() && import.rows[r].line < import.skipped[k].line);
        if (takeRow) {
            const CsvRow& row = import.rows[r++];
            QString text = QStringLiteral("line %1: channel %2 %3 %4 %5")
                               .arg(row.line)
                               .arg(row.channel)
                               .arg(shownShortText(row.name), shownShortText(row.type),
                                    MegahertzText(row.frequency));
            if (!row.notes.isEmpty()) text += QStringLiteral(" (%1)").arg(row.notes.join("; "));
            lines << text;
        } else {
            const CsvSkip& skip = import.skipped[k++];
            lines << QStringLiteral("line %1: skipped: %2").arg(skip.line).arg(skip.reason);
        }
    }
    lines << QStringLiteral("%1 imported, %2 skipped")
                 .arg(import.rows.size() == 1 ? QStringLiteral("1 row")
                                              : QStringLiteral("%1 rows").arg(import.rows.size()))
                 .arg(import.skipped.size());
    return lines;
}

QJsonObject CsvReportJson(const CsvImport& import) {
    QJsonArray imported, skipped;
    for (const CsvRow& row : import.rows)
        imported.append(QJsonObject{{"line", row.line},
                                    {"channel", row.channel},
                                    {"name", QString::fromLatin1(row.name)},
                                    {"type", QString::fromLatin1(row.type)},
                                    {"frequency_mhz", row.frequency / 1000.0},
                                    {"notes", QJsonArray::fromStringList(row.notes)}});
    for (const CsvSkip& skip : import.skipped)
        skipped.append(QJsonObject{{"line", skip.line}, {"reason", skip.reason}});
    return {{"layout", CsvLayoutName(import.layout)},
            {"unused_columns", QJsonArray::fromStringList(import.unusedColumns)},
            {"notes", QJsonArray::fromStringList(import.notes)},
            {"imported", imported},
            {"skipped", skipped}};
}

QByteArray FrequencyCsv(const FrequencyTable& table) {
    std::vector<int> all(ChannelCount);
    for (int i = 0; i < ChannelCount; ++i) all[static_cast<std::size_t>(i)] = i;
    return FrequencyCsv(table, all);
}

QByteArray FrequencyCsv(const FrequencyTable& table, const std::vector<int>& channels) {
    std::vector<int> rows = channels;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QByteArray out = "Channel,Name,Type,Frequency\r\n";
    for (int i : rows) {
        if (i < 0 || i >= ChannelCount) continue;
        const ChannelRecord& r = table[static_cast<std::size_t>(i)];
        out += QByteArray::number(i + 1) + ',' + csvField(exportedShortText(r.nameLength, r.name)) +
               ',' + csvField(exportedShortText(r.typeLength, r.type)) + ',' +
               megahertz(r.frequency).toLatin1() + "\r\n";
    }
    return out;
}

QByteArray ReadCsvFile(const QString& path) {
    const std::string name = LocalPath(path);
    // A FIFO or a device is refused at the open, and no more than a list
    // can hold is read: an endless input cannot hang or fill the program.
    UniqueFd file(OpenForReading(name));
    QByteArray bytes(LargestFile + 1, Qt::Uninitialized);
    const ssize_t got =
        ReadFully(file.fd, reinterpret_cast<unsigned char*>(bytes.data()), LargestFile + 1);
    if (got < 0) throw EInOutError::fromErrno(errno, name);
    if (::close(file.release()) != 0) throw EInOutError::fromErrno(errno, name);
    bytes.truncate(got);

    if (bytes.size() > LargestFile)
        throw CsvRejection(path, rejected(0, QString::fromLatin1(TooLarge)));
    return bytes;
}

CsvError CsvRejection(const QString& path, const CsvImport& import) {
    const QString shownName = QFileInfo(path).fileName();
    const QString where =
        import.line > 0 ? QStringLiteral("%1, line %2").arg(shownName).arg(import.line) : shownName;
    return CsvError(
        QStringLiteral("%1: %2. Nothing was imported").arg(where, import.message).toStdString(),
        import.line);
}

CsvImport ImportFrequencyCsv(FrequencyTable& table, const QString& path,
                             const CsvOptions& options) {
    CsvImport import = ReadFrequencyCsv(ReadCsvFile(path), options);
    if (!import.ok) throw CsvRejection(path, import);
    ApplyCsvImport(import, table);
    return import;
}

void ExportFrequencyCsv(const FrequencyTable& table, const QString& path) {
    const QByteArray bytes = FrequencyCsv(table);
    WriteFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())));
}

} // namespace corbel
