#pragma once

// "Corbel Firmware update": detects the transceiver's bootloader when the
// unit is switched on, shows what the unit holds, and writes the firmware
// image carried by the program into its flash page by page.

#include <array>
#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "firmware/bootloader.h"
#include "firmware/image.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace corbel {

struct Program;

class TForm11 : public QDialog {
    Q_OBJECT
  public:
    static constexpr int PageSize = 256;
    static constexpr int PageCount = 496; // 0x1000..0x1FFFF
    static constexpr std::uint32_t FlashBase = 0x1000;
    static constexpr int WritePageSize = 263;

    explicit TForm11(Program& program, QWidget* parent = nullptr);
    ~TForm11() override;

    // Handlers, public so tests can drive them without an event loop.
    void FormShow();
    void Timer1Timer();
    void Timer2Timer();
    bool ReadUnitInfo(); // false when the unit did not answer
    std::uint8_t ScrambleByte(std::uint8_t b) { return session.ScrambleByte(b); }
    void Button1Click();

    // True from "Update now" until the attempt has ended.
    bool attemptRunning() const { return attempt_; }

    // Seams. pumpNoWait runs pending events without waiting for new ones
    // (used after every byte of a page); confirmAbort asks whether a
    // running update may be stopped; confirmOtherApplication asks the
    // question given (No by default) before an image of another
    // application than the unit's is written, true to write it.
    std::function<void()> pumpNoWait;
    std::function<bool()> confirmAbort;
    std::function<bool(const QString& question)> confirmOtherApplication;

    BootloaderSession session;
    FirmwareImage firmware;

    QPlainTextEdit* PM;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QProgressBar* Gauge1;
    QPushButton* Button1;
    QTimer* Timer1;
    QTimer* Timer2;

    static const char* const Instructions;

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    enum class Wait { Done, TimedOut, Aborted };
    // Pumps until the expected bytes are in or the update countdown ran out.
    Wait waitForReply();
    void runAttempt();
    bool mayWriteOverUnit();
    void endAttempt();
    void addLine(const QString& text);

    Program& program_;
    bool attempt_ = false;
    bool reading_ = false;
    bool abort_ = false;
    // The unit's application name as ReadUnitInfo read it: the length byte
    // and five characters; empty when the unit reports none (a blank unit).
    QByteArray unitApplication_;
    std::array<std::uint8_t, WritePageSize> pageFrame_{};
};

} // namespace corbel
