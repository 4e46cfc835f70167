#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;

namespace corbel {

struct Program;

// "The selected port COM<n> is not available, please choose another ..."
QString PortNotAvailableText(int number);

// Sets the device name "COM<number>" and 9600 baud, opens the port and sets
// or clears the port available flag; a failure shows the port message.
// Returns whether the port opened.
bool OpenCommPort(Program& program, int number);

// "Serial port setup": picking an item switches the port at once.
class TForm15 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm15(Program& program, QWidget* parent = nullptr);

    void FormShow();
    void RadioGroup2Click();
    int selectedItem() const; // -1 when none

    QLabel* Label1;
    QGroupBox* RadioGroup2;
    QButtonGroup* RadioGroup2Items;
    QPushButton* BitBtn1;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Program& program_;
    bool showing_ = false;
};

} // namespace corbel
