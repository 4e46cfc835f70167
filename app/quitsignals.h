#pragma once

// SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C in the terminal, a session
// manager) close the main window the ordinary way, so the settings are
// written, instead of killing the program mid-way.

class QWidget;

namespace corbel {

// Catches the signals from now on; each one that arrives is held until
// CloseOnQuitSignals names the window to close.
void CatchQuitSignals();
void CloseOnQuitSignals(QWidget* mainWindow);

} // namespace corbel
