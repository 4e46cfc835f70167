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

void ReportException(Program& program, const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what());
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
