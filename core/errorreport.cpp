/*
 * Shows the program's modal message boxes, each captioned with ApplicationTitle. Exceptions that
 * escaped a handler go to program.showErrorReport when that hook is set, and otherwise to the
 * standard error report.
 */
#include "core/errorreport.h"

#include <QMessageBox>

#include "core/program.h"

namespace corbel {

void StandardErrorReport(const QString& message, QWidget* parent) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), message + '.',
                    QMessageBox::Ok, parent);
    box.exec();
}

void PlainMessage(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(ApplicationTitle), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool AskQuestion(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(ApplicationTitle), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

SaveChangesAnswer AskSaveChanges(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(ApplicationTitle), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveChangesAnswer::Save;
    case QMessageBox::Discard:
        return SaveChangesAnswer::Discard;
    // Cancel, Escape and closing the box all end here, so anything but an explicit Save or Discard
    // counts as Cancel.
    default:
        return SaveChangesAnswer::Cancel;
    }
}

void ReportException(Program& program, const std::exception& e) {
    // what() is decoded as local 8-bit text, the encoding in which paths enter EInOutError
    // messages.
    const QString text = QString::fromLocal8Bit(e.what());
    // A set hook takes the text in place of the message box; without it, the box is shown with no
    // parent.
    if (program.showErrorReport)
        program.showErrorReport(text);
    else
        StandardErrorReport(text);
}

void ReportUnknownException(Program& program) {
    const QString text = QStringLiteral("Unknown error");
    if (program.showErrorReport)
        program.showErrorReport(text);
    else
        StandardErrorReport(text);
}

} // namespace corbel
