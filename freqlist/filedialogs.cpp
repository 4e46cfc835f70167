/*
 * Builds each of the four file dialogs on its first request and keeps it in a QPointer for reuse,
 * so a dialog destroyed with its parent window is rebuilt on the next call. Every getter passes a
 * fixed Kind (accept mode, object name, filter, suffix) to run. run preselects the path that
 * dialog last returned, runs it modally and returns the first selected file, or an empty string.
 * The import preview, backup chooser and upload confirmation are built afresh on the stack for
 * each call, parented to the same window.
 */
#include "freqlist/filedialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "core/savedialog.h"
#include "freqlist/importpreview.h"
#include "freqlist/listdialogs.h"

namespace corbel {

// Everything that tells the four file dialogs apart; each getter keeps its Kind as a
// function-local static, so the reference passed to run outlives the call.
struct FileDialogs::Kind {
    QFileDialog::AcceptMode mode;
    const char* name;
    const char* filter;
    const char* suffix;
};

namespace {
const char* const DatabaseFilter = "Frequency database (*.dat)";
const char* const CsvFilter = "CSV file (*.csv)";

QFileDialog* makeDialog(QWidget* parent, QFileDialog::AcceptMode mode, const char* filter,
                        const char* suffix) {
    // An open dialog takes only an existing file; a save dialog only a
    // name in an existing folder.
    auto* dialog =
        mode == QFileDialog::AcceptSave ? new SaveFileDialog(parent) : new QFileDialog(parent);
    dialog->setAcceptMode(mode);
    dialog->setNameFilter(QString::fromLatin1(filter));
    // The default suffix is added to a typed name that has none, so "list" becomes "list.dat" or
    // "list.csv".
    dialog->setDefaultSuffix(QString::fromLatin1(suffix));
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    // With DontConfirmOverwrite cleared, a save dialog asks before it accepts the name of an
    // existing file.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    return dialog;
}
} // namespace

FileDialogs::FileDialogs(QWidget* parent) : parent_(parent) {}

FileDialogs::~FileDialogs() {
    // Gone already when their parent window went first.
    delete SaveDialog1.data();
    delete OpenDialog1.data();
    delete ExportDialog1.data();
    delete ImportDialog1.data();
}

QString FileDialogs::getSaveFileName() {
    static const Kind kind{QFileDialog::AcceptSave, "SaveDialog1", DatabaseFilter, "dat"};
    return run(SaveDialog1, kind, lastSaved_);
}
QString FileDialogs::getOpenFileName() {
    static const Kind kind{QFileDialog::AcceptOpen, "OpenDialog1", DatabaseFilter, "dat"};
    return run(OpenDialog1, kind, lastOpened_);
}
QString FileDialogs::getExportCsvFileName() {
    static const Kind kind{QFileDialog::AcceptSave, "ExportDialog1", CsvFilter, "csv"};
    return run(ExportDialog1, kind, lastExported_);
}
QString FileDialogs::getImportCsvFileName() {
    static const Kind kind{QFileDialog::AcceptOpen, "ImportDialog1", CsvFilter, "csv"};
    return run(ImportDialog1, kind, lastImported_);
}

ImportChoice FileDialogs::previewImport(const QString& fileName, const QByteArray& bytes,
                                        const CsvOptions& options) {
    TImportPreview preview(fileName, bytes, options, parent_);
    ImportChoice choice;
    // The options are read back even when the preview is cancelled; accepted tells the caller
    // whether to use them.
    choice.accepted = preview.exec() == QDialog::Accepted;
    choice.options = preview.options();
    return choice;
}

QString FileDialogs::chooseBackup(const QList<BackupEntry>& backups) {
    TBackupChooser chooser(backups, parent_);
    return chooser.exec() == QDialog::Accepted ? chooser.chosenPath() : QString();
}

bool FileDialogs::confirmUpload(const QList<ChannelChange>& changes) {
    TUploadChanges dialog(changes, parent_);
    return dialog.exec() == QDialog::Accepted;
}

QString FileDialogs::run(QPointer<QFileDialog>& dialog, const Kind& kind, QString& last) {
    if (!dialog) {
        dialog = makeDialog(parent_, kind.mode, kind.filter, kind.suffix);
        dialog->setObjectName(QString::fromLatin1(kind.name));
    }
    // Nothing is preselected until this dialog has returned a file once.
    if (!last.isEmpty()) dialog->selectFile(last);
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return {};
    // last changes only when the dialog is accepted with a file, so a cancel keeps the earlier
    // choice for the next preselection.
    last = files.first();
    return last;
}

} // namespace corbel
