#pragma once

// The bootloader dialogue of a firmware update without a window: detects the
// bootloader after the unit is switched on, reads what the unit holds, and
// writes the image into its flash page by page. The update dialog and
// corbel-cli both drive it: they tick it every 10 ms and 500 ms, route the
// link's bootloader bytes to it, and show what it reports.
//
// Its waits pump the link (DeviceLink::pump), so they block until the next
// event.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTimer>

#include "firmware/bootloader.h"
#include "firmware/image.h"

namespace corbel {

class DeviceLink;

class FirmwareUpdater {
  public:
    static constexpr int PageSize = 256;
    static constexpr int PageCount = 496; // 0x1000..0x1FFFF
    static constexpr std::uint32_t FlashBase = 0x1000;
    static constexpr int WritePageSize = 263;
    static constexpr int GaugeMaximum = 0x1FFFF;
    static constexpr int Timer1Ms = 10;
    static constexpr int Timer2Ms = 500;
    // Rounds of erase, write and read back for a sector whose pages read
    // back wrong.
    static constexpr int MaxRepairs = 2;
    // What reading back adds per written page at 9600 baud: 261 bytes on
    // the line and the turn-arounds, as bench_cli measures it against the
    // simulator (91.3 s for the 334 pages of the sample image).
    static constexpr double VerifySecondsPerPage = 0.273;

    explicit FirmwareUpdater(DeviceLink& link);

    // Where the image comes from: the container in the executable at
    // imagePath, or, with rawImage, the file itself as the image.
    QString imagePath;
    bool rawImage = false;
    // Refills the image buffer from imagePath; false when an executable
    // holds no container or a damaged one (firmware.Damaged()), or a raw
    // image is too large. File errors throw EInOutError.
    bool LoadImage();
    // Points imagePath at a file the user chose and loads it: a file that
    // holds a firmware container is a program file, any other is the raw
    // image. No FIFO, device or folder, and nothing larger than the
    // container search reads. False when it holds no image that can be
    // written (imageProblem() says why). File errors throw EInOutError.
    bool LoadImageFile(const QString& path);
    // Why the image last loaded cannot be written: "Cannot locate code
    // data", a damaged container, or a raw image larger than the flash.
    QString imageProblem() const;

    // Waiting for the bootloader again: state 0, no stop requested.
    void Start();
    // Every 10 ms: confirms the "#" and runs the update countdown.
    void Timer1Timer() { session.tick(); }
    // Every 500 ms: once the bootloader is confirmed, reads the unit's
    // information. True when the unit is ready to program: its lines are
    // then cleared and "Ready to program" added.
    bool Timer2Timer();
    // False when the unit did not answer (or a stop was requested).
    bool ReadUnitInfo();

    enum class Outcome { NotActive, Ended };
    // "Update now". NotActive: the bootloader is not ready, nothing else
    // changed. Ended: the attempt ran to its end, whatever its result (see
    // succeeded()); the state is then 0 again. Exceptions end the attempt
    // too, and pass on.
    Outcome Update();
    bool succeeded() const { return succeeded_; }

    // "Verify after writing": after the last page, Update reads every
    // written page back and compares it with the image; a sector with a
    // page that differs is erased and written again, up to MaxRepairs
    // times. Success then adds "Verified: N pages" before the closing lines.
    bool verifyAfterWriting = false;
    // Pages of the loaded image that are written (not all 0xFF).
    int writtenPages() const { return static_cast<int>(writtenPageNumbers().size()); }

    // What the unit holds against the image, read only: every non-blank
    // page of the image (as loaded) is read and compared; nothing is
    // erased or written. NotActive: the bootloader is not ready. Ended: see
    // comparison(); its last line says the verdict.
    Outcome Compare();
    struct Comparison {
        int pages = 0;                        // non-blank pages of the image
        int compared = 0;                     // of them, read and compared
        std::vector<std::uint32_t> differing; // addresses, in order
        int firstDifferingBytes = 0;          // bytes that differ in the first of them
        bool unanswered = false;              // a read got no answer in time ...
        std::uint32_t unansweredAt = 0;       // ... at this address
        bool complete() const { return compared == pages; }
        bool matches() const { return complete() && differing.empty(); }
    };
    const Comparison& comparison() const { return comparison_; }

    // Stops a read or an update at its next wait; nothing more is sent.
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }
    // True from "Update now" until the attempt has ended.
    bool attemptRunning() const { return attempt_; }
    bool reading() const { return reading_; }
    // True once pages are being written: stopping then leaves the flash
    // partly written.
    bool writing() const { return writing_; }
    // The last attempt got as far as writing (its flash may be partly
    // written).
    bool wroteSome() const { return wroteSome_; }

    // --- what the window shows -----------------------------------------------
    std::function<void(const QString& line)> addLine;       // one line of PM
    std::function<void()> clearLines;                       // PM cleared
    std::function<void(const QString& text)> onApplication; // Label1
    std::function<void(const QString& text)> onVersion;     // Label2
    // Gauge1: value 0..GaugeMaximum.
    std::function<void(int value)> onGauge;
    // Reading back: once with the number of pages to read, then after each
    // page the pages done so far ("verify page i of N"). The gauge runs
    // from 0 again meanwhile.
    std::function<void(int pages)> onVerifyStart;
    std::function<void(int pagesDone)> onVerifyPage;
    // After each of the 496 pages, written or skipped: pages done so far.
    std::function<void(int pagesDone)> onPage;
    // The first SIGINT or SIGTERM while pages are written: stopping now
    // leaves the flash partly written; a second one stops.
    std::function<void()> onStopWarning;

    // The first signal that asked the program to end while pages were
    // written (SIGHUP, SIGINT, SIGTERM), 0 for none. It was held until the
    // last page, or until a second SIGINT or SIGTERM stopped the write; the
    // caller ends the program as it asked.
    int heldSignal() const { return heldSignal_; }

    // --- seams -----------------------------------------------------------------
    // Runs pending events without waiting for new ones (after every byte of
    // a page).
    std::function<void()> pumpNoWait;
    // Asks the question given before an image of another application than
    // the unit's is written; true to write it. Unset means No.
    std::function<bool(const QString& question)> confirmOtherApplication;

    BootloaderSession session;
    FirmwareImage firmware;

  private:
    // Says so and returns false when the unit has not been identified.
    bool bootloaderActive();
    void endAttempt();
    enum class Wait { Done, TimedOut, Stopped };
    // Pumps until the expected bytes are in or the update countdown ran out.
    Wait waitForReply();
    void runAttempt();
    const std::uint8_t* imagePage(int i) const;
    // Numbers of the pages of the image that are written (not all 0xFF).
    std::vector<int> writtenPageNumbers() const;
    static bool blank(const std::uint8_t* page);
    // Sends EraseSector and waits for its byte on the countdown running.
    Wait eraseSector(std::uint8_t sector);
    // Sends the page and waits for its answer; CR in buffer[0] is success.
    Wait writePage(std::uint32_t address, const std::uint8_t* page);
    // ReadMemory of 256 bytes at address into the buffer.
    Wait readPage(std::uint32_t address);
    // Bytes of the page just read that differ from the image's page.
    int differingBytes(const std::uint8_t* page);
    // After the last page: true when every written page reads back right.
    bool verifyWritten();
    // Erases, writes and reads back the written pages of a sector until
    // they match; false (the line added) when they still do not.
    bool repairSector(std::uint8_t sector);
    void unanswered(std::uint32_t address, bool written);
    bool mayWriteOverUnit();
    void line(const QString& text);
    void gauge(int value);
    void writePages();
    void onSignalWhileWriting(int signal);

    DeviceLink& link_;
    bool attempt_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool stop_ = false;
    bool succeeded_ = false;
    bool wroteSome_ = false;
    int heldSignal_ = 0;
    int stopSignals_ = 0;
    // The unit's application name as ReadUnitInfo read it: the length byte
    // and five characters; empty when the unit reports none (a blank unit).
    QByteArray unitApplication_;
    std::array<std::uint8_t, WritePageSize> pageFrame_{};
    // How the unit sends bytes 128..255 of a read, once a page has shown it.
    enum class Tail { Unknown, AsReceived, Scrambled };
    Tail tail_ = Tail::Unknown;
    Comparison comparison_;
};

// The dialogue's two clocks as both programs run them: Timer1 steps the
// bootloader session every 10 ms (FirmwareUpdater::Timer1Timer), Timer2 the
// wait for the unit every 500 ms (Timer2Timer). Not started: their owner
// connects them (through its handler guard) and starts them. Children of
// parent, or the clocks' own without one.
class UpdaterClocks {
  public:
    explicit UpdaterClocks(QObject* parent);
    ~UpdaterClocks();
    UpdaterClocks(const UpdaterClocks&) = delete;
    UpdaterClocks& operator=(const UpdaterClocks&) = delete;

    void start();
    void stop();

    QTimer* const timer1;
    QTimer* const timer2;

  private:
    bool owned_;
};

} // namespace corbel
