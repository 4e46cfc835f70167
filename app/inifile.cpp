/*
 * Reads an INI file into a list of lines, answers lookups by scanning that list, and edits it in
 * place so untouched lines keep their text and order. findSection and sectionEnd bound a section
 * by line index; findKey and ReadSection search inside that range, skipping ';' and '#' comment
 * lines. Each write changes one line or adds lines, then save rewrites the whole file through
 * QSaveFile with CRLF line endings.
 */
#include "app/inifile.h"

#include <stdexcept>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace corbel {

namespace {
// Empty for a line with no '='; otherwise the text before the first '=', trimmed, so " Port = 2"
// gives "Port".
QString keyOf(const QString& line) {
    const int eq = line.indexOf('=');
    return eq < 0 ? QString() : line.left(eq).trimmed();
}
bool isSectionLine(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith('[') && t.endsWith(']');
}
} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromLocal8Bit(f.readAll());
    // Splitting on '\n' and chopping a trailing '\r' reads both LF and CRLF files; a final newline
    // leaves one empty piece, removed below.
    lines_ = text.split('\n');
    for (QString& l : lines_) {
        if (l.endsWith('\r')) l.chop(1);
    }
    if (!lines_.isEmpty() && lines_.last().isEmpty()) lines_.removeLast();
}

int IniFile::findSection(const QString& section) const {
    for (int i = 0; i < lines_.size(); ++i) {
        const QString t = lines_[i].trimmed();
        // The text inside the brackets is trimmed before comparing, so "[ Setup ]" matches
        // "setup".
        if (isSectionLine(t) &&
            t.mid(1, t.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int IniFile::sectionEnd(int sectionLine) const {
    int i = sectionLine + 1;
    while (i < lines_.size() && !isSectionLine(lines_[i])) ++i;
    return i;
}

int IniFile::findKey(int sectionLine, const QString& key) const {
    const int end = sectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i) {
        const QString t = lines_[i].trimmed();
        if (t.startsWith(';') || t.startsWith('#')) continue;
        if (keyOf(lines_[i]).compare(key, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const int s = findSection(section);
    if (s < 0) return def;
    const int k = findKey(s, key);
    if (k < 0) return def;
    // Everything after the first '=', trimmed; one matching pair of outer quotes is stripped, so
    // Name = "COM 1" reads as COM 1.
    QString value = lines_[k].mid(lines_[k].indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && ((value.startsWith('"') && value.endsWith('"')) ||
                              (value.startsWith('\'') && value.endsWith('\''))))
        value = value.mid(1, value.size() - 2);
    return value;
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
        // Only digits of the chosen base pass, so "12a" or "1 2" fails, and a bare prefix such as
        // "0x" already failed above as empty.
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
    // A missing key reads as an empty string, which parseInteger rejects, so it gives def just as
    // a malformed value does.
    return parseInteger(ReadString(section, key, QString()), v) ? v : def;
}

QStringList IniFile::ReadSection(const QString& section) const {
    QStringList keys;
    const int s = findSection(section);
    if (s < 0) return keys;
    const int end = sectionEnd(s);
    for (int i = s + 1; i < end; ++i) {
        const QString t = lines_[i].trimmed();
        if (t.isEmpty() || t.startsWith(';') || t.startsWith('#')) continue;
        const QString k = keyOf(lines_[i]);
        if (!k.isEmpty()) keys << k;
    }
    return keys;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString line = key + '=' + value;
    int s = findSection(section);
    if (s < 0) {
        // A new section goes at the end, after one blank separator line unless the file is empty
        // or already ends with a blank line.
        if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty()) lines_ << QString();
        lines_ << '[' + section + ']' << line;
    } else if (const int k = findKey(s, key); k >= 0) {
        lines_[k] = line;
    } else {
        // After the section's last non-blank line, so blank separators stay put.
        int at = sectionEnd(s);
        while (at > s + 1 && lines_[at - 1].trimmed().isEmpty()) --at;
        lines_.insert(at, line);
    }
    // save throws on failure; lines_ keeps the change in memory either way.
    save();
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::save() const {
    // Written whole to a temporary file and renamed over, so a failed write
    // never leaves a half-written settings file.
    const QFileInfo info(path_);
    // An existing path that is a folder or read-only is refused before QSaveFile is tried.
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        throw std::runtime_error(QStringLiteral("Unable to write to %1").arg(path_).toStdString());
    QSaveFile f(path_);
    QByteArray data;
    for (const QString& l : lines_) data += l.toLocal8Bit() + "\r\n";
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw std::runtime_error(QStringLiteral("Unable to write to %1").arg(path_).toStdString());
}

} // namespace corbel
