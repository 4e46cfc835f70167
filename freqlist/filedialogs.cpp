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

FileDialogs::FileDialogs(QWidget* parent)
    : SaveDialog1(makeDialog(parent, QFileDialog::AcceptSave)),
      OpenDialog1(makeDialog(parent, QFileDialog::AcceptOpen)) {
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
}

FileDialogs::~FileDialogs() {
    // Gone already when their parent window went first.
    delete SaveDialog1.data();
    delete OpenDialog1.data();
}

QString FileDialogs::getSaveFileName() {
    return run(SaveDialog1, lastSaved_);
}
QString FileDialogs::getOpenFileName() {
    return run(OpenDialog1, lastOpened_);
}

QString FileDialogs::run(QFileDialog* dialog, QString& last) {
    if (!last.isEmpty()) dialog->selectFile(last);
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return {};
    last = files.first();
    return last;
}

} // namespace corbel
