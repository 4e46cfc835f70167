#pragma once

#include <cstring>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/channel.h"
#include "freqlist/filedialogs.h"

namespace corbel::test {

// Hands out prepared answers instead of showing a dialog.
class FakeDialogs : public FileDialogs {
  public:
    QString getSaveFileName() override {
        ++saveAsked;
        return saveAnswer;
    }
    QString getOpenFileName() override {
        ++openAsked;
        return openAnswer;
    }
    QString getExportCsvFileName() override {
        ++exportAsked;
        return exportAnswer;
    }
    QString getImportCsvFileName() override {
        ++importAsked;
        return importAnswer;
    }
    QString saveAnswer;
    QString openAnswer;
    QString exportAnswer;
    QString importAnswer;
    int saveAsked = 0;
    int openAsked = 0;
    int exportAsked = 0;
    int importAsked = 0;
};

inline QByteArray tableBytes(const FrequencyTable& table) {
    return QByteArray(reinterpret_cast<const char*>(table.data()),
                      static_cast<qsizetype>(sizeof(FrequencyTable)));
}

inline ChannelRecord makeRecord(std::int32_t khz, const char* name, const char* type) {
    ChannelRecord r{};
    r.frequency = khz;
    r.nameLength = static_cast<std::uint8_t>(std::strlen(name));
    std::memcpy(r.name, name, std::strlen(name));
    r.typeLength = static_cast<std::uint8_t>(std::strlen(type));
    std::memcpy(r.type, type, std::strlen(type));
    return r;
}

} // namespace corbel::test
