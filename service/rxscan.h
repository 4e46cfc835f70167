#pragma once

// "RX Level scan": Receiver level across the band, drawn as a graph; owns the settle countdown's
// timer.

#include <QDialog>

namespace corbel {

struct Program;

class TForm5 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm5(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
