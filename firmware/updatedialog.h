#pragma once

// "Corbel Firmware update": detects the transceiver's bootloader when the
// unit is switched on, shows what the unit holds, and writes the firmware
// image carried by the program into its flash page by page. The dialogue
// itself is FirmwareUpdater's; the window ticks it and shows what it says.

#include <cstdint>
#include <functional>

#include <QDialog>
#include <QString>

#include "firmware/bootloader.h"
#include "firmware/image.h"
#include "firmware/updater.h"

class QCheckBox;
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
    static constexpr int PageSize = FirmwareUpdater::PageSize;
    static constexpr int PageCount = FirmwareUpdater::PageCount;
    static constexpr std::uint32_t FlashBase = FirmwareUpdater::FlashBase;
    static constexpr int WritePageSize = FirmwareUpdater::WritePageSize;

    explicit TForm11(Program& program, QWidget* parent = nullptr);
    ~TForm11() override;

    // Handlers, public so tests can drive them without an event loop.
    void FormShow();
    void Timer1Timer();
    void Timer2Timer();
    bool ReadUnitInfo(); // false when the unit did not answer
    std::uint8_t ScrambleByte(std::uint8_t b) { return session.ScrambleByte(b); }
    void Button1Click();
    // "Load image file...": asks for a file (chooseImageFile) and loads it.
    void Button2Click();
    // Loads path as the image to write: its version is shown where the
    // carried one was, and "Update now" works with it. A file that holds no
    // image that can be written is refused with a message; the image
    // loaded before stays.
    bool LoadImageFile(const QString& path);
    // The image file loaded, empty while the carried image is used.
    const QString& imageFile() const { return imageFile_; }
    bool hasImage() const { return hasImage_; }

    // True from "Update now" until the attempt has ended.
    bool attemptRunning() const { return updater.attemptRunning(); }

    // Seams. pumpNoWait runs pending events without waiting for new ones
    // (used after every byte of a page); confirmAbort asks whether a
    // running update may be stopped; confirmOtherApplication asks the
    // question given (No by default) before an image of another
    // application than the unit's is written, true to write it.
    std::function<void()> pumpNoWait;
    std::function<bool()> confirmAbort;
    std::function<bool(const QString& question)> confirmOtherApplication;
    // Asks for an image file, starting in folder; empty when cancelled.
    std::function<QString(const QString& folder)> chooseImageFile;

    FirmwareUpdater updater;
    BootloaderSession& session;
    FirmwareImage& firmware;

    QPlainTextEdit* PM;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QProgressBar* Gauge1;
    QPushButton* Button1;
    QPushButton* Button2; // "Load image file..."
    // "Verify after writing", remembered in RADIO.INI.
    QCheckBox* CheckBox1;
    QTimer* Timer1;
    QTimer* Timer2;

    static const char* const Instructions;
    // The check box's tooltip: what reading back adds for an image of
    // this many written pages.
    static QString VerifyToolTip(int pages);

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void endAttempt();
    // "Update now" works once the unit is ready and an image is there.
    void enableButton1();

    Program& program_;
    UpdaterClocks clocks_{this};
    int verifyPages_ = 0;
    QString imageFile_;
    bool hasImage_ = false;
    bool ready_ = false; // the unit is ready to program
};

} // namespace corbel
