#pragma once

// The list commands' own dialogs: the backup to restore, and the channels
// an upload would change.

#include <QDialog>
#include <QList>
#include <QString>

#include "freqlist/backups.h"
#include "freqlist/channelcheck.h"

class QDialogButtonBox;
class QLabel;
class QTreeWidget;

namespace corbel {

// "Restore from backup": date, direction and the first named channels of
// each backup, newest first.
class TBackupChooser : public QDialog {
    Q_OBJECT
  public:
    explicit TBackupChooser(const QList<BackupEntry>& backups, QWidget* parent = nullptr);
    QString chosenPath() const; // empty: none selected

    QTreeWidget* List;
    QDialogButtonBox* Buttons;

  private:
    QList<BackupEntry> backups_;
};

// Before an upload: the channels that will change, old and new, and the
// question; No is the default.
class TUploadChanges : public QDialog {
    Q_OBJECT
  public:
    explicit TUploadChanges(const QList<ChannelChange>& changes, QWidget* parent = nullptr);

    QLabel* Question;
    QTreeWidget* List;
    QDialogButtonBox* Buttons;
};

// "Write 3 changed channels to the radio?" ("1 changed channel").
QString UploadQuestion(qsizetype changes);

} // namespace corbel
