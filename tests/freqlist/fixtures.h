/*
 * Test doubles and byte helpers for the frequency-list tests. FakeDialogs answers every file
 * dialog, the import preview, the backup choice and the upload question from public fields, and
 * counts or records each call. A test therefore sets the answers before it runs a command and
 * reads the counters and records afterwards. tableBytes and makeRecord build records and compare
 * whole tables byte for byte.
 */
#pragma once

#include <cstring>
#include <optional>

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
    ImportChoice previewImport(const QString& fileName, const QByteArray&,
                               const CsvOptions& options) override {
        previewed << fileName;
        previewOptions = options;
        // OK or Cancel comes from previewAnswer. The options returned are previewChoice when it is
        // set, otherwise the options passed in, so an unset choice hands back exactly what the
        // preview was given.
        return {previewAnswer, previewChoice ? *previewChoice : options};
    }
    QString chooseBackup(const QList<BackupEntry>& backups) override {
        // Keeps the list offered so a test can check its summaries. An empty backupAnswer acts as
        // a cancelled choice.
        offeredBackups = backups;
        ++backupAsked;
        return backupAnswer;
    }
    bool confirmUpload(const QList<ChannelChange>& changes) override {
        shownChanges << changes;
        return confirmAnswer;
    }
    QString saveAnswer;
    QString openAnswer;
    QString exportAnswer;
    QString importAnswer;
    int saveAsked = 0;
    int openAsked = 0;
    int exportAsked = 0;
    int importAsked = 0;
    // The import preview: what it was shown, whether it ends with OK, and
    // the options it ends with (unset: those it was given).
    QStringList previewed;
    CsvOptions previewOptions;
    bool previewAnswer = true;
    std::optional<CsvOptions> previewChoice;
    QList<BackupEntry> offeredBackups;
    QString backupAnswer;
    int backupAsked = 0;
    // Each upload's list of changes, and the answer to its question.
    QList<QList<ChannelChange>> shownChanges;
    bool confirmAnswer = true;
};

inline QByteArray tableBytes(const FrequencyTable& table) {
    // Covers all sizeof(FrequencyTable) bytes, reserved bytes included, so a QCOMPARE of two
    // results shows a change to any byte.
    return QByteArray(reinterpret_cast<const char*>(table.data()),
                      static_cast<qsizetype>(sizeof(FrequencyTable)));
}

inline ChannelRecord makeRecord(std::int32_t khz, const char* name, const char* type) {
    // Value-initialised, so name and type bytes past the given text and the reserved fields are
    // zero. For example, makeRecord(121500, "TWR", "") gives nameLength 3, name bytes "TWR"
    // followed by zeros, and typeLength 0.
    ChannelRecord r{};
    r.frequency = khz;
    r.nameLength = static_cast<std::uint8_t>(std::strlen(name));
    // Copies strlen bytes with no terminator and no cut, so the text must fit the record's field.
    std::memcpy(r.name, name, std::strlen(name));
    r.typeLength = static_cast<std::uint8_t>(std::strlen(type));
    std::memcpy(r.type, type, std::strlen(type));
    return r;
}

} // namespace corbel::test
