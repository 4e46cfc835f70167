#pragma once

// "COMM Tests": Fixed SL30/SL40 test sentences and device commands, one button each.

#include <QDialog>

namespace corbel {

struct Program;

class TForm10 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm10(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
