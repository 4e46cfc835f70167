#pragma once

// "Status": the non-modal progress window of the list transfers. Cancel,
// Escape and closing by the title bar all only raise the cancel flag; the
// transfer decides when to stop.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace corbel {

struct Program;

class TForm9 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm9(Program& program, QWidget* parent = nullptr);

    void Button1Click();
    // The title bar's close: raise the cancel flag and let the window go.
    bool FormCloseQuery();

    QLineEdit* Edit1;
    QPushButton* Button1;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    Program& program_;
};

} // namespace corbel
