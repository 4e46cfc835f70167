// The RADIO.INI reader and writer.
//
// Input: the file's bytes, then (after the last NUL byte, if any) a script
// of writes. Every key a section lists must read back through ReadString
// and ReadInteger; names and values survive the trip to bytes and back.
// Writing back the value a key already has must leave the file's bytes as
// they were. A write of a new value must read back as written, now and
// after reopening, must leave every other key's value alone, and may
// change the bytes of one line only (or add lines).

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/inifile.h"
#include "core/localpath.h"
#include "fuzzsupport.h"

using namespace corbel;
using namespace corbel::fuzz;

namespace {

// A lone high surrogate: no file bytes read as this.
const QString Missing = QString(QChar(0xD800)) + QStringLiteral("missing");

struct Entry {
    QString section;
    QString key;
    QString value;
};

// Section names as the file spells them, plus the program's own.
QStringList sectionsOf(const QByteArray& file) {
    QStringList names{QStringLiteral("Setup"), QStringLiteral("Ports")};
    for (const QByteArray& line : file.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.size() >= 2 && t.startsWith('[') && t.endsWith(']'))
            names << FromLocalBytes(t.mid(1, t.size() - 2).trimmed());
    }
    return names;
}

std::vector<Entry> readAll(const IniFile& ini, const QStringList& sections) {
    std::vector<Entry> entries;
    for (const QString& s : sections) {
        for (const QString& k : ini.ReadSection(s)) {
            FUZZ_CHECK(!k.isEmpty());
            FUZZ_CHECK(FromLocalBytes(ToLocalBytes(k)) == k);
            const QString v = ini.ReadString(s, k, Missing);
            FUZZ_CHECK(v != Missing);
            FUZZ_CHECK(FromLocalBytes(ToLocalBytes(v)) == v);
            int parsed = 0;
            const bool isInt = IniFile::parseInteger(v, parsed);
            FUZZ_CHECK(ini.ReadInteger(s, k, -7) == (isInt ? parsed : -7));
            if (isInt) {
                int again = 0;
                FUZZ_CHECK(IniFile::parseInteger(QString::number(parsed), again) &&
                           again == parsed);
            }
            entries.push_back({s, k, v});
        }
    }
    return entries;
}

// A name the program could use: letters and digits only.
QString nameFrom(Input& in) {
    static const char alphabet[] = "SetupCommsPortFreqFilename0123456789xyz";
    QString name;
    const int length = 1 + in.byte() % 12;
    for (int i = 0; i < length; ++i)
        name += QLatin1Char(alphabet[in.byte() % (sizeof alphabet - 1)]);
    return name;
}

bool sameName(const QString& a, const QString& b) {
    return ToLocalBytes(a).compare(ToLocalBytes(b), Qt::CaseInsensitive) == 0;
}

// Only one line's bytes may differ between before and after; lines may be
// added.
void checkOneLineChanged(const std::vector<std::uint8_t>& before,
                         const std::vector<std::uint8_t>& after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const auto gone = std::span(before).subspan(prefix, before.size() - prefix - suffix);
    FUZZ_CHECK(std::find(gone.begin(), gone.end(), '\n') == gone.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(memrchr(data, 0, size));
    const std::size_t fileSize = nul ? static_cast<std::size_t>(nul - data) : size;
    Input script(data + fileSize + (nul ? 1 : 0), size - fileSize - (nul ? 1 : 0));

    const std::string path = ScratchDir() + "/RADIO.INI";
    const std::vector<std::uint8_t> original(data, data + fileSize);
    WriteWholeFile(path, original);
    const QString qpath = QString::fromStdString(path);
    const QByteArray fileBytes(reinterpret_cast<const char*>(data),
                               static_cast<qsizetype>(fileSize));
    const QStringList sections = sectionsOf(fileBytes);

    IniFile ini(qpath);
    const std::vector<Entry> entries = readAll(ini, sections);

    // Writing back what is there changes no byte; so does the program's own
    // write at exit when the values are the ones it read.
    for (const Entry& e : entries) ini.WriteString(e.section, e.key, e.value);
    FUZZ_CHECK(ReadWholeFile(path) == original);

    // Writes of new values.
    std::vector<std::uint8_t> current = original;
    std::vector<Entry> expect = entries;
    for (int w = 0; w < 3 && !script.empty(); ++w) {
        const std::uint8_t how = script.byte();
        Entry e;
        if ((how & 1) && !entries.empty()) {
            const Entry& old = entries[script.byte() % entries.size()];
            e.section = old.section;
            // The program's keys begin with a letter; a key "[x" with a
            // value "y]" would make a section line.
            e.key = how & 2 && old.key.front().isLetterOrNumber() ? old.key : nameFrom(script);
        } else {
            e.section = how & 2 ? QStringLiteral("Setup") : nameFrom(script);
            e.key = how & 4 ? QStringLiteral("FreqFilename") : nameFrom(script);
        }
        // Any bytes; a value with a line break (CR or LF) is refused whole.
        QByteArray raw;
        for (std::uint8_t b : script.bytes(script.byte() % 40)) raw += static_cast<char>(b);
        e.value = FromLocalBytes(raw);

        IniFile writer(qpath);
        if (raw.contains('\n') || raw.contains('\r')) {
            FUZZ_CHECK(!writer.WriteString(e.section, e.key, e.value));
            FUZZ_CHECK(ReadWholeFile(path) == current);
            continue;
        }
        FUZZ_CHECK(writer.WriteString(e.section, e.key, e.value));
        const std::vector<std::uint8_t> written = ReadWholeFile(path);
        checkOneLineChanged(current, written);
        current = written;

        if (writer.ReadString(e.section, e.key, Missing) != e.value) {
            std::fprintf(
                stderr, "wrote [%s] %s = \"%s\", reads \"%s\"\n",
                ToLocalBytes(e.section).toHex(' ').constData(),
                ToLocalBytes(e.key).toHex(' ').constData(),
                ToLocalBytes(e.value).toHex(' ').constData(),
                ToLocalBytes(writer.ReadString(e.section, e.key, Missing)).toHex(' ').constData());
        }
        FUZZ_CHECK(writer.ReadString(e.section, e.key, Missing) == e.value);
        const IniFile reread(qpath);
        FUZZ_CHECK(reread.ReadString(e.section, e.key, Missing) == e.value);
        // The first of equal names is the one that reads; the rest keep
        // their values.
        std::erase_if(expect, [&](const Entry& x) {
            return sameName(x.section, e.section) && sameName(x.key, e.key);
        });
        for (const Entry& x : expect) {
            const bool shadowed = std::any_of(expect.begin(), expect.end(), [&](const Entry& y) {
                return &y < &x && sameName(y.section, x.section) && sameName(y.key, x.key);
            });
            if (!shadowed) FUZZ_CHECK(reread.ReadString(x.section, x.key, Missing) == x.value);
        }
        expect.push_back(e);
    }
    return 0;
}
