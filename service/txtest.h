#pragma once

// "TX vs Frequency test": Keys the transmitter on one of five fixed frequencies while a button is
// held.

#include <QDialog>

namespace corbel {

struct Program;

class TForm8 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm8(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
