#pragma once

// "Voltage measurement calibration": the supply voltage the radio measures,
// and buttons that move its calibration. "Frequency calibration": buttons
// that move the radio's frequency calibration.

#include <cstdint>

#include <QDialog>
#include <QString>

#include "service/onecommand.h"
#include "service/voltagetext.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace corbel {

struct Program;

// Sent by "Send security" in both windows, low byte first.
constexpr std::int32_t CalibrationSecurityCode = 0x6C39;

// Button1..Button3 of both windows send the step codes 0, 1, 2, each twice.
// The sense differs: 0 raises the voltage reading but lowers the frequency
// calibration.
constexpr std::int32_t FrequencyCalibrationValue(std::uint8_t step) {
    return step | (step << 8);
}

class TForm7 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm7(Program& program, QWidget* parent = nullptr);

    // Handlers, public so tests drive them without an event loop.
    void FormShow();
    void FormHide();
    // Voltage display step (skipped while a step or a button's command waits).
    void Timer1Timer();
    // A click during a wait is carried out once the wait has ended.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QLabel* Label1;
    QLineEdit* Edit1;
    QTimer* Timer1;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Actions 0..2 are the step codes; 3 sends the security code.
    static constexpr int Security = 3;
    void run(int action);
    void voltageStep();

    Program& program_;
    OneCommandAtATime gate_;
};

class TForm12 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm12(Program& program, QWidget* parent = nullptr);

    // A click during another click's wait is carried out after it.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;

  private:
    static constexpr int Security = 3;
    void run(int action);

    Program& program_;
    OneCommandAtATime gate_;
};

} // namespace corbel
