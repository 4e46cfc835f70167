#pragma once

// The "COMM Tests" window over the measurement in service/commtests.h.

#include <QDialog>

#include "service/commtests.h"

class QPushButton;

namespace corbel {

struct Program;

class TForm10 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm10(Program& program, QWidget* parent = nullptr);

    static constexpr int ButtonCount = 13;

    // What each button sends. The buttons reach them one at a time: a click
    // during a device command's wait is carried out after it. A click shows
    // the port's message when something of it was not written, otherwise
    // "Done" for Buttons 1 and 2.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();

    std::array<QPushButton*, ButtonCount> buttons{}; // Button1 .. Button13
    SentenceBuffer sentence;

  private:
    void run(int index);
    void clickHandler(int index); // ButtonNClick for index N - 1
    void send();
    void tell(const QString& text);

    Program& program_;
    OneCommandAtATime gate_;
};

} // namespace corbel
