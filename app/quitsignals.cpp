#include "app/quitsignals.h"

#include <csignal>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/signals.h"

namespace corbel {

namespace {

QPointer<QWidget> window;
int quitSignalled = 0; // the signal

void onQuitSignal(int signal) {
    if (signal != SIGTERM && signal != SIGINT && signal != SIGHUP) return;
    if (!window) {
        // A start-up message may hold its own event loop: leave every loop,
        // and main() ends the program.
        quitSignalled = signal;
        QCoreApplication::exit(128 + signal);
        return;
    }
    // A dialog on top first, so the main window's close is not held up by it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window)
        modal->close();
    QTimer::singleShot(0, window, [] {
        if (window) window->close();
    });
}

} // namespace

void CatchQuitSignals() {
    SetSignalHandler(onQuitSignal);
    CatchSignals({SIGTERM, SIGINT, SIGHUP});
}

void CloseOnQuitSignals(QWidget* mainWindow) {
    window = mainWindow;
}

int QuitSignalled() {
    return quitSignalled;
}

} // namespace corbel
