#pragma once

// "Screen capture": The radio's display, fetched, drawn twice enlarged and saved as a bitmap.

#include <QDialog>

namespace corbel {

struct Program;

class TForm2 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm2(Program& program, QWidget* parent = nullptr);

  private:
    Program& program_;
};

} // namespace corbel
