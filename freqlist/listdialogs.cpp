/*
 * Builds the two list dialogs from data handed in at construction. The backup chooser keeps its
 * own copy of the entries and maps the current tree row back to an entry's path. The upload dialog
 * only shows the changes and answers Yes or No through accept and reject. Neither dialog changes
 * the table or any file itself; UploadQuestion gives the upload dialog's wording and can be used
 * on its own.
 */
#include "freqlist/listdialogs.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace corbel {

TBackupChooser::TBackupChooser(const QList<BackupEntry>& backups, QWidget* parent)
    : QDialog(parent), backups_(backups) {
    setObjectName(QStringLiteral("BackupChooser"));
    setWindowTitle(QStringLiteral("Restore from backup"));
    resize(560, 400);
    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("List"));
    List->setRootIsDecorated(false);
    List->setHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("Direction"), QStringLiteral("Channels")});
    // Rows are added in the list's order, so tree row i is backups_[i]; chosenPath relies on this.
    for (const BackupEntry& e : backups)
        List->addTopLevelItem(new QTreeWidgetItem(
            {e.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             e.direction == BackupDirection::Upload ? QStringLiteral("upload")
                                                    : QStringLiteral("download"),
             e.channels}));
    List->resizeColumnToContents(0);
    List->resizeColumnToContents(1);
    // The first entry is preselected so OK works without a click; with no entries nothing is
    // current.
    if (List->topLevelItemCount() > 0) List->setCurrentItem(List->topLevelItem(0));
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // With no backups OK stays disabled and a label explains the empty list.
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(!backups.isEmpty());
    auto* layout = new QVBoxLayout(this);
    if (backups.isEmpty()) layout->addWidget(new QLabel(QStringLiteral("No backups yet."), this));
    layout->addWidget(List, 1);
    layout->addWidget(Buttons);
    // A double click accepts; chosenPath then reads whichever row is current.
    connect(List, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString TBackupChooser::chosenPath() const {
    // No current item gives row -1 and so an empty path; the upper bound keeps the index inside
    // the copied entries.
    const int row = List->indexOfTopLevelItem(List->currentItem());
    return row >= 0 && row < backups_.size() ? backups_[row].path : QString();
}

QString UploadQuestion(qsizetype changes) {
    // Only exactly 1 takes the singular; 0 gives "Write 0 changed channels to the radio?".
    return changes == 1 ? QStringLiteral("Write 1 changed channel to the radio?")
                        : QStringLiteral("Write %1 changed channels to the radio?").arg(changes);
}

TUploadChanges::TUploadChanges(const QList<ChannelChange>& changes, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("UploadChanges"));
    setWindowTitle(QStringLiteral("Upload to device"));
    resize(600, 400);
    Question = new QLabel(UploadQuestion(changes.size()), this);
    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("List"));
    List->setRootIsDecorated(false);
    List->setHeaderLabels({QStringLiteral("Channel"), QStringLiteral("On the radio"),
                           QStringLiteral("To be written")});
    for (const ChannelChange& c : changes)
        List->addTopLevelItem(new QTreeWidgetItem(
            {QString::number(c.channel), RecordText(c.radio), RecordText(c.list)}));
    for (int i = 0; i < 3; ++i) List->resizeColumnToContents(i);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    // No is the default: Enter does not write by accident.
    Buttons->button(QDialogButtonBox::Yes)->setAutoDefault(false);
    Buttons->button(QDialogButtonBox::No)->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Question);
    layout->addWidget(List, 1);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

} // namespace corbel
