#include "app/errorreport.h"

#include <QMessageBox>

#include "app/program.h"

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

void InstallMessageBoxes(Program& program) {
    program.showMessage = [](const QString& text) { PlainMessage(text); };
    program.showErrorReport = [](const QString& text) { StandardErrorReport(text); };
}

void ReportException(Program& program, const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what());
    if (program.showErrorReport)
        program.showErrorReport(text);
    else
        StandardErrorReport(text);
}

CorbelApplication::CorbelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool CorbelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (program_)
            ReportException(*program_, e);
        else
            StandardErrorReport(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        StandardErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace corbel
