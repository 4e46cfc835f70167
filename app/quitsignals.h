#pragma once

// SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C in the terminal, a session
// manager) close the main window the ordinary way, so the settings are
// written, instead of killing the program mid-way. Before the main window
// exists (a message at start-up) they end the program at once.

class QWidget;

namespace corbel {

// Catches the signals from now on: call right after the application object
// is made.
void CatchQuitSignals();
// From now on a signal closes this window (and a dialog open over it).
void CloseOnQuitSignals(QWidget* mainWindow);
// The signal that came before the main window was named (the program is
// to end), or 0.
int QuitSignalled();

} // namespace corbel
