#pragma once

// Every download and upload keeps the list it read or sent as a database
// file in the backups folder, "YYYY-MM-DD_HHMMSS-download.dat" or
// "-upload.dat", the newest 200 of them; a backup can be loaded back.

#include <QDateTime>
#include <QList>
#include <QString>

#include "core/channel.h"

namespace corbel {

struct Program;

enum class BackupDirection { Download, Upload };

constexpr int KeptBackups = 200;

struct BackupEntry {
    QString path;
    QDateTime time; // local time, from the name
    BackupDirection direction = BackupDirection::Download;
    QString channels; // the first named channels, "1 TWR, 2 GND, ..."
};

// Writes the table to <folder>/<time>-<direction>.dat through a temporary
// file, creating the folder, and removes all but the newest KeptBackups.
// Returns the file's path; a file error throws EInOutError.
QString KeepBackup(const QString& folder, const FrequencyTable& table, BackupDirection direction,
                   const QDateTime& when = QDateTime::currentDateTime());
// The backups in the folder, newest first.
QList<BackupEntry> ListBackups(const QString& folder);
// "1 TWR, 2 GND, 5 ATIS ..." for the first few channels with a name.
QString NamedChannelsText(const FrequencyTable& table);
// "download" / "upload".
QString DirectionText(BackupDirection direction);

// The program's backup after a transfer: empty when it was kept (or the
// program keeps none), else a sentence saying why it could not be.
QString KeepTransferBackup(const Program& program, const FrequencyTable& table,
                           BackupDirection direction);

} // namespace corbel
