#pragma once

// "CPU Frequency shift": Receiver level per CPU clock shift step for every frequency, written out
// as "fdata.pas".

#include <QDialog>

namespace corbel {

struct Program;

class TForm6 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm6(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
