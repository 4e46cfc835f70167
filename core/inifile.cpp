#include "core/inifile.h"

#include <stdexcept>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "core/atomicfile.h"
#include "core/ioerror.h"
#include "core/localpath.h"

namespace corbel {

namespace {
QByteArray keyOf(const QByteArray& line) {
    const int eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.left(eq).trimmed();
}
bool isSectionLine(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    return t.startsWith('[') && t.endsWith(']');
}
bool isComment(const QByteArray& trimmed) {
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}
bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
bool quoted(const QByteArray& v) {
    return v.size() >= 2 &&
           ((v.startsWith('"') && v.endsWith('"')) || (v.startsWith('\'') && v.endsWith('\'')));
}
// A value in a line: one layer of quotes, if any, is not part of it.
QByteArray valueOf(const QByteArray& line) {
    QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
    if (quoted(value)) value = value.mid(1, value.size() - 2);
    return value;
}
} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {
    const std::string name = LocalPath(path_);
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0) return; // no file yet
    // Refused at once: a FIFO or a device (it could block or never end),
    // or a file larger than any settings file.
    if (!S_ISREG(st.st_mode)) {
        error_ = QString::fromLocal8Bit(EInOutError::notAFile(name, st.st_mode).what());
        return;
    }
    if (st.st_size > LargestFile) {
        error_ = QStringLiteral("%1 is larger than %2 bytes").arg(path_).arg(LargestFile);
        return;
    }
    QByteArray data;
    try {
        const UniqueFd file(OpenForReading(name, LargestFile));
        data.resize(LargestFile);
        const ssize_t got =
            ReadFully(file.fd, reinterpret_cast<unsigned char*>(data.data()), data.size());
        if (got < 0) return;
        data.truncate(got);
    } catch (const EInOutError&) {
        return; // unreadable: read as empty, as ever
    }
    qsizetype at = 0;
    while (at < data.size()) {
        const qsizetype nl = data.indexOf('\n', at);
        Line line;
        if (nl < 0) {
            line.text = data.mid(at);
            at = data.size();
        } else {
            line.text = data.mid(at, nl - at);
            line.end = "\n";
            at = nl + 1;
            // Only CR LF is a line end: a lone CR at the end of the file
            // is part of the text, or new lines would take it for theirs.
            if (line.text.endsWith('\r')) {
                line.text.chop(1);
                line.end.prepend('\r');
            }
        }
        lines_.append(line);
    }
}

int IniFile::findSection(const QByteArray& section) const {
    for (int i = 0; i < lines_.size(); ++i) {
        const QByteArray t = lines_[i].text.trimmed();
        if (isSectionLine(t) && sameName(t.mid(1, t.size() - 2).trimmed(), section)) return i;
    }
    return -1;
}

int IniFile::sectionEnd(int sectionLine) const {
    int i = sectionLine + 1;
    while (i < lines_.size() && !isSectionLine(lines_[i].text)) ++i;
    return i;
}

int IniFile::findKey(int sectionLine, const QByteArray& key) const {
    const int end = sectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i) {
        if (isComment(lines_[i].text.trimmed())) continue;
        if (sameName(keyOf(lines_[i].text), key)) return i;
    }
    return -1;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const int s = findSection(ToLocalBytes(section));
    if (s < 0) return def;
    const int k = findKey(s, ToLocalBytes(key));
    if (k < 0) return def;
    return FromLocalBytes(valueOf(lines_[k].text));
}

bool IniFile::parseInteger(const QString& text, int& value) {
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith('-') || t.startsWith('+')) {
        negative = t.startsWith('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith("0x", Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    } else if (t.startsWith('$')) {
        base = 16;
        t.remove(0, 1);
    }
    if (t.isEmpty()) return false;
    for (const QChar c : t) {
        if (base == 10 ? !c.isDigit() : !isxdigit(c.toLatin1())) return false;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok) return false;
    const qint64 signedValue = negative ? -v : v;
    // Hexadecimal may spell the whole 32-bit pattern (0xFFFFFFFF is -1).
    if (base == 16 && !negative && v <= 0xFFFFFFFFLL) {
        value = static_cast<int>(static_cast<std::uint32_t>(v));
        return true;
    }
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<int>(signedValue);
    return true;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int v = 0;
    return parseInteger(ReadString(section, key, QString()), v) ? v : def;
}

QStringList IniFile::ReadSection(const QString& section) const {
    QStringList keys;
    const int s = findSection(ToLocalBytes(section));
    if (s < 0) return keys;
    const int end = sectionEnd(s);
    for (int i = s + 1; i < end; ++i) {
        const QByteArray t = lines_[i].text.trimmed();
        if (t.isEmpty() || isComment(t)) continue;
        const QByteArray k = keyOf(lines_[i].text);
        if (!k.isEmpty()) keys << FromLocalBytes(k);
    }
    return keys;
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // Its tail would become lines of its own (a key, a section).
    if (value.contains('\r') || value.contains('\n')) return false;
    const QByteArray sectionBytes = ToLocalBytes(section);
    const QByteArray keyBytes = ToLocalBytes(key);
    QByteArray valueBytes = ToLocalBytes(value);
    // A value that itself looks quoted gets a layer of its own, so that
    // reading it back gives the same text; so does one with blanks at an
    // end (a file name may end in a space), which reading would trim.
    if (quoted(valueBytes) || valueBytes != valueBytes.trimmed())
        valueBytes = '"' + valueBytes + '"';
    const QByteArray text = keyBytes + '=' + valueBytes;
    // New lines take the file's own line end.
    const QByteArray end =
        lines_.isEmpty() || lines_.first().end.isEmpty() ? QByteArray("\r\n") : lines_.first().end;

    int s = findSection(sectionBytes);
    if (s < 0) {
        if (!lines_.isEmpty()) {
            if (lines_.last().end.isEmpty()) lines_.last().end = end;
            if (!lines_.last().text.trimmed().isEmpty()) lines_.append({QByteArray(), end});
        }
        lines_.append({'[' + sectionBytes + ']', end});
        lines_.append({text, end});
    } else if (const int k = findKey(s, keyBytes); k >= 0) {
        if (FromLocalBytes(valueOf(lines_[k].text)) == value) return true; // nothing to change
        lines_[k].text = text;
    } else {
        // After the section's last non-blank line, so blank separators stay put.
        int at = sectionEnd(s);
        while (at > s + 1 && lines_[at - 1].text.trimmed().isEmpty()) --at;
        if (at == lines_.size() && lines_.last().end.isEmpty()) lines_.last().end = end;
        lines_.insert(at, {text, end});
    }
    save();
    return true;
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::save() const {
    // Written whole to a temporary file and renamed over, so a failed write
    // never leaves a half-written settings file.
    QByteArray data;
    for (const Line& l : lines_) data += l.text + l.end;
    try {
        WriteFileAtomically(path_,
                            std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                      static_cast<std::size_t>(data.size())));
    } catch (const EInOutError&) {
        throw std::runtime_error(QStringLiteral("Unable to write to %1").arg(path_).toStdString());
    }
}

} // namespace corbel
