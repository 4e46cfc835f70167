#pragma once

#include <exception>

#include <QApplication>
#include <QString>

namespace corbel {

struct Program;

inline const char* const ApplicationTitle = "Halvar Avionics VHF transceiver";

// The standard error report: the application title as caption, an error
// icon and the message followed by a full stop.
void StandardErrorReport(const QString& message, QWidget* parent = nullptr);
// A plain message box captioned with the application title.
void PlainMessage(const QString& text, QWidget* parent = nullptr);
// Points program.showMessage / showErrorReport at the real message boxes.
void InstallMessageBoxes(Program& program);
// Shows an escaped exception through program.showErrorReport.
void ReportException(Program& program, const std::exception& e);

// Qt does not let exceptions cross its event loop: every handler's
// escaping exception ends here and is shown, and the program goes on.
class CorbelApplication : public QApplication {
  public:
    CorbelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    void setProgram(Program* program) { program_ = program; }

  private:
    Program* program_ = nullptr;
};

} // namespace corbel
