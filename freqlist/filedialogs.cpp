#include "freqlist/filedialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace corbel {

namespace {
const QString Filter = QStringLiteral("Frequency database (*.dat)");

QFileDialog* makeDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(mode);
    dialog->setNameFilter(Filter);
    dialog->setDefaultSuffix(QStringLiteral("dat"));
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    return dialog;
}
} // namespace

FileDialogs::FileDialogs(QWidget* parent) : parent_(parent) {}

FileDialogs::~FileDialogs() {
    // Gone already when their parent window went first.
    delete SaveDialog1.data();
    delete OpenDialog1.data();
}

QString FileDialogs::getSaveFileName() {
    return run(SaveDialog1, QFileDialog::AcceptSave, "SaveDialog1", lastSaved_);
}
QString FileDialogs::getOpenFileName() {
    return run(OpenDialog1, QFileDialog::AcceptOpen, "OpenDialog1", lastOpened_);
}

QString FileDialogs::run(QPointer<QFileDialog>& dialog, QFileDialog::AcceptMode mode,
                         const char* name, QString& last) {
    if (!dialog) {
        dialog = makeDialog(parent_, mode);
        dialog->setObjectName(QString::fromLatin1(name));
    }
    if (!last.isEmpty()) dialog->selectFile(last);
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return {};
    last = files.first();
    return last;
}

} // namespace corbel
