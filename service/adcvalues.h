#pragma once

// "ADC values": Live ADC readings of the status reply, with a running trace of one channel.

#include <QDialog>

namespace corbel {

struct Program;

class TForm13 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm13(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
