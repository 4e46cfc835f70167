#pragma once

// "TX vs Frequency test": Keys the transmitter on one of five fixed frequencies while a button is
// held.

#include <array>
#include <cstdint>

#include <QDialog>

class QEvent;
class QPushButton;
class QTimer;

namespace corbel {

struct Program;
class DeviceLink;

struct TxTestFrequency {
    const char* caption;
    std::int32_t khz;
};

// Button1 to Button5, top to bottom. The fifth caption is as the radio's
// users know it; the frequency is the top of the band.
inline constexpr std::array<TxTestFrequency, 5> TxTestFrequencies{{
    {"118.000MHZ", 118000},
    {"122.75MHZ", 122750},
    {"127.50MHZ", 127500},
    {"132.25MHZ", 132250},
    {"136.795MHZ", 136975},
}};

// Hold to transmit, without the window: a press sets the frequency and
// keys the transmitter, ticks keep it keyed, letting go stops it.
class HoldToTransmit {
  public:
    static constexpr std::uint8_t Transmit = 3;
    static constexpr std::uint8_t Stop = 0;

    explicit HoldToTransmit(DeviceLink& link) : link_(link) {}

    // A press: SetActiveFrequency (waits for its acknowledge, pumping),
    // then SetTransmit 3 and the transmit-held flag. The press keys
    // nothing if it was let go, or pressed again, during that wait.
    void press(std::int32_t khz);
    // The mouse button is up, or the window can no longer see it come up.
    // Clears the flag, then sends SetTransmit 0 once; does nothing while
    // no press is keyed or waiting.
    void letGo();
    // Timer1: a fresh SetTransmit 3 while held.
    void tick();

    bool transmitHeld() const { return held_; }
    bool pressWaiting() const { return waiting_; }

  private:
    DeviceLink& link_;
    bool held_ = false;    // the transmit-held flag
    bool waiting_ = false; // a press waits for its frequency acknowledge
    // Bumped by every press and let-go: a press whose wait saw it change
    // is stale and must not key.
    std::uint32_t generation_ = 0;
};

class TForm8 : public QDialog {
    Q_OBJECT
  public:
    static constexpr int Timer1Interval = 300; // ms

    explicit TForm8(Program& program, QWidget* parent = nullptr);
    ~TForm8() override;

    // Handlers, public so tests can drive them without an event loop.
    void Button1MouseDown();
    void Button2MouseDown();
    void Button3MouseDown();
    void Button4MouseDown();
    void Button5MouseDown();
    void Button1MouseUp(); // shared by all five buttons
    void Timer1Timer();
    void FormShow();
    void FormHide();

    HoldToTransmit hold;

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QTimer* Timer1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void mouseDown(int button);
    // Every way the window can lose sight of the mouse button.
    void letGo();

    Program& program_;
    std::array<QPushButton*, 5> buttons_{};
};

} // namespace corbel
