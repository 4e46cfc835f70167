/*
 * Save dialog that checks the chosen name's folder before accepting it. accept() takes the first
 * selected file and asks missingFolder for its folder. It then either shows MissingFolderText and
 * keeps the dialog open, or hands over to QFileDialog's own accept.
 */
#include "core/savedialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace corbel {

namespace {
// The folder of file when it does not exist; empty when it does.
QString missingFolder(const QString& file) {
    const QFileInfo info(file);
    if (info.isDir()) return {}; // the dialog opens it
    const QString folder = info.absolutePath();
    // For "/home/u/nope/list.txt" with nope absent this returns "/home/u/nope"; the whole folder
    // path must exist for an empty result.
    return QFileInfo(folder).isDir() ? QString() : folder;
}
} // namespace

SaveFileDialog::SaveFileDialog(QWidget* parent) : QFileDialog(parent) {
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
}

QString SaveFileDialog::MissingFolderText(const QString& folder) {
    return QStringLiteral("%1\nThis folder does not exist. Check the path and try again.")
        .arg(QDir::toNativeSeparators(folder));
}

void SaveFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QString folder = missingFolder(files.first());
        if (!folder.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), MissingFolderText(folder));
            // Returning without calling the base accept leaves the dialog open, so the user can
            // correct the path.
            return;
        }
    }
    QFileDialog::accept();
}

} // namespace corbel
