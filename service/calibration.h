#pragma once

// "Voltage measurement calibration": Voltage measurement calibration: the supply voltage the radio
// measures, and buttons that move its calibration. "Frequency calibration": Frequency calibration:
// buttons that move the radio's frequency calibration.

#include <QDialog>

namespace corbel {

struct Program;

class TForm7 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm7(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

class TForm12 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm12(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
