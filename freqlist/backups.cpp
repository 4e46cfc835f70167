/*
 * Writes each frequency table sent to or read from the radio into a backups folder as a file named
 * by its local time and direction, and keeps only the newest KeptBackups of them. The pattern from
 * backupName decides which files count as backups, both when trimming and when listing, so other
 * files in the folder are never removed or shown. ListBackups reads every backup back to summarise
 * its named channels. KeepTransferBackup wraps KeepBackup so that a file error becomes a sentence
 * for the user instead of an exception.
 */
#include "freqlist/backups.h"

#include <algorithm>
#include <cerrno>

#include <QDir>
#include <QRegularExpression>

#include "core/ioerror.h"
#include "core/program.h"
#include "freqlist/channelcheck.h"
#include "freqlist/freqtable.h"

namespace corbel {

namespace {
constexpr const char* TimeFormat = "yyyy-MM-dd_HHmmss";
constexpr int ChannelsShown = 4;

const QRegularExpression& backupName() {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}_\\d{6})-(download|upload)\\.dat$"));
    return re;
}

// Oldest first: the names sort by their time.
QStringList backupFiles(const QDir& dir) {
    QStringList names;
    for (const QString& name : dir.entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name))
        if (backupName().match(name).hasMatch()) names << name;
    return names;
}
} // namespace

QString DirectionText(BackupDirection direction) {
    return direction == BackupDirection::Upload ? QStringLiteral("upload")
                                                : QStringLiteral("download");
}

QString KeepBackup(const QString& folder, const FrequencyTable& table, BackupDirection direction,
                   const QDateTime& when) {
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        throw EInOutError::fromErrno(errno, folder.toStdString());
    QString path =
        dir.filePath(QStringLiteral("%1-%2.dat")
                         .arg(when.toString(QLatin1String(TimeFormat)), DirectionText(direction)));
    WriteFrequencyFile(table, path);
    const QStringList names = backupFiles(dir);
    // Deletes from the oldest end until KeptBackups are left: with 203 names, indexes 0, 1 and 2
    // go (2 + 200 < 203) and 200 remain.
    for (qsizetype i = 0; i + KeptBackups < names.size(); ++i) dir.remove(names[i]);
    return path;
}

QList<BackupEntry> ListBackups(const QString& folder) {
    const QDir dir(folder);
    QList<BackupEntry> entries;
    const QStringList names = backupFiles(dir);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const QRegularExpressionMatch m = backupName().match(*it);
        BackupEntry e;
        e.path = dir.filePath(*it);
        // A name can match the pattern without being a real time (month 13, for example), and then
        // the time is invalid.
        e.time = QDateTime::fromString(m.captured(1), QLatin1String(TimeFormat));
        e.direction =
            m.captured(2) == "upload" ? BackupDirection::Upload : BackupDirection::Download;
        FrequencyTable table{};
        // A backup that cannot be read still gets listed, with the error text in place of its
        // channel summary, so one bad file does not stop the listing.
        try {
            ReadFrequencyFile(table, e.path);
            e.channels = NamedChannelsText(table);
        } catch (const EInOutError& error) {
            e.channels = QString::fromLocal8Bit(error.what());
        }
        entries.append(e);
    }
    return entries;
}

QString NamedChannelsText(const FrequencyTable& table) {
    QStringList shown;
    int more = 0;
    for (int n = 0; n < ChannelCount; ++n) {
        const QByteArray name = ShownText(table[static_cast<std::size_t>(n)].name).trimmed();
        if (name.isEmpty()) continue;
        if (shown.size() < ChannelsShown)
            shown << QStringLiteral("%1 %2").arg(n + 1).arg(QString::fromLatin1(name));
        else
            ++more;
    }
    if (shown.isEmpty()) return QStringLiteral("no named channels");
    // Named channels 1, 2, 5, 7 and 9 give "1 A, 2 B, 5 C, 7 D ..." with their names, because only
    // the first ChannelsShown are written out.
    return shown.join(QStringLiteral(", ")) + (more > 0 ? QStringLiteral(" ...") : QString());
}

QString KeepTransferBackup(const Program& program, const FrequencyTable& table,
                           BackupDirection direction) {
    // An empty backup directory turns backups off, and that counts as success.
    if (program.backupDirectory.isEmpty()) return {};
    try {
        KeepBackup(program.backupDirectory, table, direction);
    } catch (const EInOutError& e) {
        return QStringLiteral("The %1 was not backed up in %2: %3")
            .arg(DirectionText(direction), program.backupDirectory,
                 QString::fromLocal8Bit(e.what()));
    }
    return {};
}

} // namespace corbel
