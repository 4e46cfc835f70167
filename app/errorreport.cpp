/*
 * Connects the program's message and question hooks to the real dialogs and gives the application
 * a last catch for exceptions thrown while Qt delivers an event. Messages and error reports are
 * dropped once a quit signal has been caught; the two questions are not held back that way.
 */
#include "app/errorreport.h"

#include "app/quitsignals.h"
#include "core/program.h"

namespace corbel {

void InstallMessageBoxes(Program& program) {
    // Once a signal asked the program to end during start-up, no further
    // message holds it up.
    program.showMessage = [](const QString& text) {
        if (!QuitSignalled()) PlainMessage(text);
    };
    program.showErrorReport = [](const QString& text) {
        if (!QuitSignalled()) StandardErrorReport(text);
    };
    program.askQuestion = [](const QString& text) { return AskQuestion(text); };
    program.askSaveChanges = [](const QString& text) { return AskSaveChanges(text); };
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
    // Reached only after a caught exception: the event counts as not handled.
    return false;
}

} // namespace corbel
