#pragma once

// Minimal INI file kept as the bytes it was read as: writing the "Setup"
// keys changes only their own lines, so other sections, keys, comments,
// line ends and bytes in any encoding stay as they were. Sections and keys
// match without regard to (ASCII) case. Values are UTF-8 text; bytes that
// are not UTF-8 pass through unchanged (core/localpath.h).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace corbel {

class IniFile {
  public:
    // A missing or unreadable file reads as empty; one that is no regular
    // file or is larger than LargestFile is not read, and error() says so.
    explicit IniFile(QString path);
    static constexpr long long LargestFile = 1024 * 1024;
    const QString& error() const { return error_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, "0x"/"$" hexadecimal; anything else gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Key names present in a section, in file order.
    QStringList ReadSection(const QString& section) const;

    // Each write goes to disk at once; failure raises std::runtime_error
    // "Unable to write to <path>". A key that already reads as the value
    // keeps its line untouched (quotes and all).
    // A value holding CR or LF is not written (false): its tail would become
    // lines of the file; the old value stays.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    const QString& path() const { return path_; }

    static bool parseInteger(const QString& text, int& value);

  private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray end;  // "\r\n", "\n" or empty for a last line without one
    };
    int findSection(const QByteArray& section) const; // line index of "[section]" or -1
    int sectionEnd(int sectionLine) const;            // first line after the section
    int findKey(int sectionLine, const QByteArray& key) const;
    void save() const;

    QString path_;
    QString error_;
    QList<Line> lines_;
};

} // namespace corbel
