#pragma once

// The "CPU Frequency shift" window over the measurement in service/cpushift.h.

#include <QDialog>

#include "service/cpushift.h"

class QHideEvent;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corbel {

struct Program;

class TForm6 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm6(Program& program, QWidget* parent = nullptr);

    void Button1Click(); // "Start"
    void Button2Click(); // "Cancel"
    // Closing the window ends a running measurement as "Cancel" does.
    void FormHide();
    // Escape and the close button: during a run only after "Stop the
    // measurement?" is answered Yes.
    void reject() override;

    CpuShiftRun& measurement() { return run_; }

    QListWidget* ListBox1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    Program& program_;
    CpuShiftRun run_;
};

} // namespace corbel
