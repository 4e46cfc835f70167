#pragma once

// The save and open dialogs for frequency database files, and the export
// and import dialogs for CSV files, one of each for the whole run; each
// offers the file last chosen in it. Each is built on
// first use: a file dialog lists its folder when it is made, which costs
// start-up time and memory, and in a large folder stalls the event loop.

#include <QByteArray>
#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include "freqlist/backups.h"
#include "freqlist/channelcheck.h"
#include "freqlist/csv.h"

namespace corbel {

// What the import preview ended with.
struct ImportChoice {
    bool accepted = false;
    CsvOptions options; // the first channel and airport filter chosen
};

class FileDialogs {
  public:
    explicit FileDialogs(QWidget* parent = nullptr);
    virtual ~FileDialogs();
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;

    // Empty when the user cancels.
    virtual QString getSaveFileName();
    virtual QString getOpenFileName();
    virtual QString getExportCsvFileName();
    virtual QString getImportCsvFileName();
    // The list commands' other dialogs, modal; tests answer instead.
    virtual ImportChoice previewImport(const QString& fileName, const QByteArray& bytes,
                                       const CsvOptions& options);
    // The backup's path, empty when cancelled.
    virtual QString chooseBackup(const QList<BackupEntry>& backups);
    // True for Yes.
    virtual bool confirmUpload(const QList<ChannelChange>& changes);

    // Null until first used.
    QPointer<QFileDialog> SaveDialog1;
    QPointer<QFileDialog> OpenDialog1;
    QPointer<QFileDialog> ExportDialog1;
    QPointer<QFileDialog> ImportDialog1;

  private:
    struct Kind;
    QString run(QPointer<QFileDialog>& dialog, const Kind& kind, QString& last);
    QWidget* parent_;
    QString lastSaved_;
    QString lastOpened_;
    QString lastExported_;
    QString lastImported_;
};

} // namespace corbel
