#pragma once

// Minimal INI file: keeps every line it does not change, so writing the
// "Setup" keys leaves other sections, keys and comments as they were.
// Sections and keys match without regard to case.

#include <QString>
#include <QStringList>

namespace corbel {

class IniFile {
  public:
    explicit IniFile(QString path); // a missing or unreadable file reads as empty

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, "0x"/"$" hexadecimal; anything else gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Key names present in a section, in file order.
    QStringList ReadSection(const QString& section) const;

    // Each write goes to disk at once; failure raises std::runtime_error
    // "Unable to write to <path>".
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    const QString& path() const { return path_; }

    static bool parseInteger(const QString& text, int& value);

  private:
    int findSection(const QString& section) const; // line index of "[section]" or -1
    int sectionEnd(int sectionLine) const;         // first line after the section
    int findKey(int sectionLine, const QString& key) const;
    void save() const;

    QString path_;
    QStringList lines_;
};

} // namespace corbel
