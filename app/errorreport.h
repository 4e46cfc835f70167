#pragma once

#include <QApplication>

#include "core/errorreport.h"

namespace corbel {

struct Program;

// Points program.showMessage / showErrorReport and the questions at the
// real message boxes.
void InstallMessageBoxes(Program& program);

// The last net: handlers are guarded where they are connected, but an
// exception from anywhere else still ends in the standard error report.
class CorbelApplication : public QApplication {
  public:
    CorbelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    void setProgram(Program* program) { program_ = program; }

  private:
    Program* program_ = nullptr;
};

} // namespace corbel
