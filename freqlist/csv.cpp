#include "freqlist/csv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>

#include "core/atomicfile.h"
#include "core/ioerror.h"
#include "core/localpath.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"

namespace corbel {

namespace {

constexpr int ShortTextSize = 6;
// A full list is about 3 KB; anything much larger is not one, and is not
// worth holding in memory to find that out.
constexpr qsizetype LargestFile = 64 * 1024;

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
    const std::int64_t v = khz;
    const std::int64_t a = v < 0 ? -v : v;
    return QStringLiteral("%1%2.%3")
        .arg(v < 0 ? "-" : "")
        .arg(a / 1000)
        .arg(a % 1000, 3, 10, QLatin1Char('0'));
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
    // The separator of the header line: the first comma or semicolon.
    char guessSeparator() const {
        for (qsizetype i = pos_; i < text_.size() && text_[i] != '\n'; ++i)
            if (text_[i] == ',' || text_[i] == ';') return text_[i];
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

// MHz with "." or "," as decimal mark (spreadsheets that separate fields
// with ";" write a decimal comma), at most three decimals that are not 0.
// False when the text is no such number.
bool readMegahertz(const QByteArray& field, std::int64_t& khz) {
    const QByteArray t = field.trimmed();
    qsizetype i = 0;
    std::int64_t whole = 0;
    while (i < t.size() && isDigit(t[i])) {
        whole = std::min<std::int64_t>(whole * 10 + (t[i] - '0'), 1'000'000);
        ++i;
    }
    if (i == 0) return false;
    std::int64_t fraction = 0;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        const qsizetype first = i;
        for (; i < t.size() && isDigit(t[i]); ++i) {
            const qsizetype place = i - first;
            if (place < 3)
                fraction += (t[i] - '0') * (place == 0 ? 100 : place == 1 ? 10 : 1);
            else if (t[i] != '0')
                return false;
        }
        if (i == first) return false;
    }
    if (i != t.size()) return false;
    khz = whole * 1000 + fraction;
    return true;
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

CsvResult rejected(int line, const QString& message) {
    return {false, line, message};
}

} // namespace

CsvResult ParseFrequencyCsv(QByteArrayView bytes, FrequencyTable& table) {
    RecordReader reader(bytes);
    QList<QByteArray> fields;
    QString error;

    if (reader.atEnd())
        return rejected(1, QStringLiteral("the file is empty; its first line must be the header "
                                          "Channel,Name,Type,Frequency"));
    if (!reader.next(fields, error)) return rejected(1, error);
    std::array<qsizetype, ColumnCount> columnOf;
    columnOf.fill(-1);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray name = fields[i].trimmed();
        const auto known = std::find_if(ColumnNames.begin(), ColumnNames.end(), [&](const char* c) {
            return name.compare(c, Qt::CaseInsensitive) == 0;
        });
        if (known == ColumnNames.end())
            return rejected(1, QStringLiteral("the header has the unknown column %1; it must "
                                              "name Channel, Name, Type and Frequency")
                                   .arg(shown(name)));
        const auto column = known - ColumnNames.begin();
        if (columnOf[column] >= 0)
            return rejected(
                1,
                QStringLiteral("the header names the column %1 twice").arg(QLatin1String(*known)));
        columnOf[column] = i;
    }
    for (int c = 0; c < ColumnCount; ++c)
        if (columnOf[c] < 0)
            return rejected(
                1,
                QStringLiteral("the header has no column %1").arg(QLatin1String(ColumnNames[c])));

    // Checked into a copy: the table is touched only by a good file.
    FrequencyTable result = table;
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

        ChannelRecord& record = result[static_cast<std::size_t>(channel - 1)];
        record.frequency = static_cast<std::int32_t>(khz);
        storeShortText(name, record.nameLength, record.name);
        storeShortText(type, record.typeLength, record.type);
    }
    table = result;
    return {};
}

QByteArray FrequencyCsv(const FrequencyTable& table) {
    QByteArray out = "Channel,Name,Type,Frequency\r\n";
    for (int i = 0; i < ChannelCount; ++i) {
        const ChannelRecord& r = table[static_cast<std::size_t>(i)];
        out += QByteArray::number(i + 1) + ',' + csvField(exportedShortText(r.nameLength, r.name)) +
               ',' + csvField(exportedShortText(r.typeLength, r.type)) + ',' +
               megahertz(r.frequency).toLatin1() + "\r\n";
    }
    return out;
}

CsvResult ReadFrequencyCsvFile(const QString& path, FrequencyTable& table) {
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
        return rejected(0, QStringLiteral("the file is larger than a frequency list can be"));
    return ParseFrequencyCsv(bytes, table);
}

void ImportFrequencyCsv(FrequencyTable& table, const QString& path) {
    const CsvResult result = ReadFrequencyCsvFile(path, table);
    if (result.ok) return;
    const QString shownName = QFileInfo(path).fileName();
    const QString where =
        result.line > 0 ? QStringLiteral("%1, line %2").arg(shownName).arg(result.line) : shownName;
    throw CsvError(
        QStringLiteral("%1: %2. Nothing was imported").arg(where, result.message).toStdString(),
        result.line);
}

void ExportFrequencyCsv(const FrequencyTable& table, const QString& path) {
    const QByteArray bytes = FrequencyCsv(table);
    WriteFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())));
}

} // namespace corbel
