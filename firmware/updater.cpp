/*
 * Implements the headless update dialogue and its two clocks. An image comes from a program file's
 * container or from a raw file, and each attempt reloads it. Timer2Timer turns the session's state
 * 5 into 6 by reading the unit's information; Update and Compare need state 6, and endAttempt sets
 * it back to 0. Every exchange sets session.expectedCount, sends a frame and pumps the link until
 * the reply bytes have counted it down to zero, the countdown armed on the session runs out, or
 * requestStop set stop_. Results reach the window only through the optional callbacks, each
 * skipped while unset.
 */
#include "firmware/updater.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <unistd.h>

#include "core/ioerror.h"
#include "core/localpath.h"
#include "core/signals.h"
#include "firmware/container.h"
#include "link/protocol.h"

namespace corbel {

namespace {

// Steps of the session's countdown, which Timer1 advances every 10 ms, so 500 steps are about 5 s
// and 200 about 2 s.
constexpr std::uint16_t ReadTimeoutSteps = 500;
constexpr std::uint16_t ChipTimeoutSteps = 500;
constexpr std::uint16_t WriteTimeoutSteps = 200;
// The byte a write answers with on success; writePage presets buffer[0] to 0xFF so a missing
// answer never reads as success.
constexpr std::uint8_t Cr = 0x0D;

// Sectors are 4 KiB below 0x10000 and 32 KiB above it: 0x1000 gives 1, 0xF000 gives 15, 0x10000
// gives 65536 / 32768 + 14 = 16, 0x18000 gives 17.
std::uint8_t sectorNumber(std::uint32_t address) {
    return static_cast<std::uint8_t>(address < 0x10000 ? address / 4096 : address / 32768 + 14);
}

// "0x001500"
QString hexAddress(std::uint32_t address) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(address, 6, 16, QLatin1Char('0')).toUpper();
}

// Singular for one byte, so the count reads "1 byte differs" but "3 bytes differ".
QString bytesDiffer(int count) {
    return count == 1 ? QStringLiteral("1 byte differs")
                      : QStringLiteral("%1 bytes differ").arg(count);
}

QString latin1(const std::uint8_t* bytes, int count) {
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), count);
}

// A raw image file, at most the image buffer's size; false when larger.
bool loadRaw(const QString& path, FirmwareImage& firmware) {
    // The first ReadFully fills at most the buffer; a second read of one byte that still gets data
    // shows the file is larger, and the buffer is then blanked to 0xFF. A shorter file leaves the
    // rest of the buffer as Erase left it.
    const QByteArray name = QFile::encodeName(path);
    const UniqueFd file(OpenForReading(name.toStdString()));
    firmware.Erase();
    const ssize_t got = ReadFully(file.fd, firmware.image.data(), firmware.image.size());
    if (got < 0) throw EInOutError::fromErrno(errno, name.toStdString());
    std::uint8_t more = 0;
    if (ReadFully(file.fd, &more, 1) != 0) {
        firmware.image.fill(0xFF);
        return false;
    }
    return true;
}

} // namespace

FirmwareUpdater::FirmwareUpdater(DeviceLink& link) : session(link), link_(link) {}

bool FirmwareUpdater::LoadImage() {
    // Every page written or compared comes from this reload, so a file changed since it was chosen
    // is read as it is now.
    if (rawImage) return loadRaw(imagePath, firmware);
    firmware.executablePath = imagePath;
    return firmware.LoadFirmwareImage() && !firmware.Damaged();
}

bool FirmwareUpdater::LoadImageFile(const QString& path) {
    // Read once whole to tell the two kinds apart; a FIFO or a device could
    // block or never end, so only a regular file of a bounded size is read.
    const std::string name = LocalPath(path);
    // Throws before imagePath or rawImage change, so a file that cannot be opened or read leaves
    // the previous choice in place.
    const UniqueFd file(OpenForReading(name, static_cast<long long>(FirmwareReadBufferSize)));
    QByteArray head(static_cast<qsizetype>(FirmwareReadBufferSize), Qt::Uninitialized);
    const ssize_t got =
        ReadFully(file.fd, reinterpret_cast<unsigned char*>(head.data()), FirmwareReadBufferSize);
    if (got < 0) throw EInOutError::fromErrno(errno, name);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                          static_cast<std::size_t>(got));
    imagePath = path;
    // A file in which no container is found is taken as the raw image; imagePath and rawImage stay
    // set even when the load then fails, so imageProblem describes this file.
    rawImage = FindContainer(bytes) < 0;
    return LoadImage();
}

QString FirmwareUpdater::imageProblem() const {
    // A raw load fails only when the file is too large (read errors throw), so this reason is
    // checked first.
    if (rawImage) return QStringLiteral("The image is larger than the flash (131072 bytes)");
    if (firmware.Damaged()) return firmware.DamagedText(imagePath);
    return QStringLiteral("Cannot locate code data");
}

void FirmwareUpdater::Start() {
    stop_ = false;
    session.state = 0;
}

bool FirmwareUpdater::Timer2Timer() {
    // Setting state 6 before the read makes Timer2 ticks that arrive while ReadUnitInfo pumps the
    // link return here at once instead of starting a second read.
    if (session.state != 5) return false;
    session.state = 6;
    if (!ReadUnitInfo()) {
        // Keep the message; a fresh power-on of the unit is detected again.
        session.state = 0;
        return false;
    }
    if (clearLines) clearLines();
    line(QStringLiteral("Ready to program"));
    return true;
}

FirmwareUpdater::Wait FirmwareUpdater::waitForReply() {
    // The stop check follows each pump, so a stop wins even over a reply that has just completed;
    // Done needs every expected byte, even when the countdown also ran out.
    while (session.expectedCount > 0 && !session.updateTimeout) {
        link_.pump();
        if (stop_) return Wait::Stopped;
    }
    return session.expectedCount == 0 ? Wait::Done : Wait::TimedOut;
}

bool FirmwareUpdater::ReadUnitInfo() {
    if (clearLines) clearLines();
    // Cleared first so a failed read leaves no application name, and mayWriteOverUnit then accepts
    // any image.
    unitApplication_.clear();
    session.receiveIndex = 0;
    session.expectedCount = BootloaderSession::BufferSize;
    // A read of BufferSize bytes at FlashBase, the address laid out high byte first as readPage
    // does it.
    static constexpr std::uint8_t readMemory[5] = {0x52, 0x00, 0x00, 0x10, 0x00};
    link_.SendRaw(readMemory, sizeof readMemory);
    session.arm(ReadTimeoutSteps);
    reading_ = true;
    const Wait result = waitForReply();
    reading_ = false;
    if (result == Wait::Stopped) return false;
    if (result == Wait::TimedOut) {
        line(QStringLiteral("Cannot read from device. Please try again."));
        return false;
    }
    auto& b = session.buffer;
    // The key restarts for each frame; only the first 128 bytes are descrambled here, the rest
    // stay as received.
    session.resetKey();
    for (int i = 0; i < 128; ++i) b[i] = session.ScrambleByte(b[i]);
    // Byte 4 is a length byte: 5 means five name characters follow at 5..9, and byte 10 equal to 6
    // means six version characters at 11..16.
    if (onApplication)
        onApplication(b[4] == 5 ? QStringLiteral("Application in unit: ") + latin1(&b[5], 5)
                                : QStringLiteral("Unknown application in unit"));
    // Keeps the length byte with the name, six bytes, so mayWriteOverUnit can compare it byte for
    // byte with the image's bytes 4..9.
    if (b[4] == 5) unitApplication_ = QByteArray(reinterpret_cast<const char*>(&b[4]), 6);
    if (onVersion)
        onVersion(b[10] == 6 ? QStringLiteral("Version: ") + latin1(&b[11], 6)
                             : QStringLiteral("Unknown version"));
    return true;
}

bool FirmwareUpdater::bootloaderActive() {
    // Only Timer2Timer raises the state to 6, after the unit's information was read.
    if (session.state >= 6) return true;
    line(QStringLiteral("Bootloader not active"));
    return false;
}

// Whatever ends an attempt, the unit must be identified again before the next.
void FirmwareUpdater::endAttempt() {
    session.state = 0;
    attempt_ = false;
    writing_ = false;
}

FirmwareUpdater::Outcome FirmwareUpdater::Update() {
    if (clearLines) clearLines();
    if (!bootloaderActive()) return Outcome::NotActive;
    // Installed after the check, so a NotActive answer leaves the state alone, while any later
    // return or exception runs endAttempt.
    const auto end = qScopeGuard([this] { endAttempt(); });
    attempt_ = true;
    succeeded_ = false;
    wroteSome_ = false;
    heldSignal_ = 0;
    runAttempt();
    return Outcome::Ended;
}

void FirmwareUpdater::runAttempt() {
    if (!LoadImage()) {
        line(imageProblem());
        return;
    }
    if (!mayWriteOverUnit()) {
        if (!stop_) line(QStringLiteral("Update cancelled. Nothing was written."));
        return;
    }

    line(QStringLiteral("Attempting chip identification"));
    // Four bytes of chip identification are awaited on a fresh countdown; stop is checked before
    // time-out and time-out before completion.
    session.arm(ChipTimeoutSteps);
    session.receiveIndex = 0;
    session.expectedCount = 4;
    link_.SendByte(0x73);
    for (;;) {
        link_.pump();
        if (stop_) return;
        if (session.updateTimeout) {
            line(QStringLiteral("Failed. Please try again."));
            return;
        }
        if (session.expectedCount == 0) break;
    }
    const auto& id = session.buffer;
    QString chip = QStringLiteral("Chip ID: ");
    // Each byte becomes two upper-case hex digits joined by slashes, as in "Chip ID: 40/A1/B2/07";
    // only the first three bytes are checked below.
    for (int k = 0; k < 4; ++k) {
        if (k > 0) chip += QLatin1Char('/');
        chip += QStringLiteral("%1").arg(id[k], 2, 16, QLatin1Char('0')).toUpper();
    }
    line(chip);
    if (id[0] != 0x40 || id[1] != 0xA1 || id[2] != 0xB2) {
        line(QStringLiteral("Chip ID is incorrect. Cannot continue."));
        return;
    }
    line(QStringLiteral("Chip ID is correct"));

    line(QStringLiteral("Sending new Corbel firmware..."));
    gauge(0);
    stopSignals_ = 0;
    // From the first erase to the last page a signal must not leave the
    // unit with half its firmware. SIGPIPE is ignored: output to a closed
    // pipe is dropped, the radio still needs its pages. SIGHUP (a dropped
    // session) is held to the end: nobody is there to repeat the
    // programming. SIGXFSZ is ignored for good: a trace at the file-size
    // limit stops with a warning. SIGINT and SIGTERM keep the two-step
    // rule: the first warns, a second stops.
    const SignalHold hold([this](int signal) { onSignalWhileWriting(signal); });
    if (stop_) return; // a stop that came before anything was erased
    writing_ = true;
    // Set before the first erase, so wroteSome() reports a flash that may be partly written even
    // when the very first write fails.
    wroteSome_ = true;
    writePages();
}

void FirmwareUpdater::onSignalWhileWriting(int signal) {
    // Any other signal routed here is left alone; only the first of the three is recorded for
    // heldSignal().
    if (signal != SIGHUP && signal != SIGINT && signal != SIGTERM) return;
    if (heldSignal_ == 0) heldSignal_ = signal;
    // A hang-up is only recorded, never counted towards a stop, so the pages go on being written.
    if (signal == SIGHUP) return;
    // The first SIGINT or SIGTERM only warns; the second calls requestStop, which ends the write
    // at its next wait.
    if (++stopSignals_ == 1) {
        if (onStopWarning) onStopWarning();
        return;
    }
    requestStop();
}

void FirmwareUpdater::writePages() {
    // Flash bits are only cleared by a write, so every sector is erased
    // before the first page written into it, also when the page that
    // begins it is blank and skipped; a sector that gets no page is left
    // alone.
    int erasedSector = -1;
    for (int i = 0; i < PageCount; ++i) {
        // Page i sits at 0x1000 + 256 * i, so page 0 is at 0x001000 and page 495, the last, at
        // 0x01FF00.
        const std::uint32_t address = FlashBase + static_cast<std::uint32_t>(PageSize * i);
        const std::uint8_t* page =
            firmware.image.data() + static_cast<std::ptrdiff_t>(PageSize) * i;
        if (!blank(page)) {
            if (sectorNumber(address) != erasedSector) {
                erasedSector = sectorNumber(address);
                // Runs on what is left of the previous countdown.
                if (eraseSector(sectorNumber(address)) == Wait::Stopped) return;
            }

            if (writePage(address, page) == Wait::Stopped) return;
            // A write that timed out leaves the 0xFF that writePage preset, so time-outs also end
            // here.
            if (session.buffer[0] != Cr) {
                line(QStringLiteral("Program write failed - please repeat"));
                return;
            }
        }
        // Skipped pages still move the gauge and onPage, so onPage reaches 496 and the gauge tops
        // out at 126720 until GaugeMaximum is set after the loop.
        gauge(PageSize * i);
        if (onPage) onPage(i + 1);
    }

    // A failed verify has already said why; the closing lines and succeeded_ are left out.
    if (verifyAfterWriting && !verifyWritten()) return;
    gauge(GaugeMaximum);
    line(QStringLiteral("New Firmware is loaded."));
    line(QStringLiteral("Finished..."));
    line(QStringLiteral("Disconnect RS232 link from device"));
    line(QStringLiteral("and restart device to verify operation."));
    line(QStringLiteral("Repeat programming if required."));
    succeeded_ = true;
}

const std::uint8_t* FirmwareUpdater::imagePage(int i) const {
    return firmware.image.data() + static_cast<std::ptrdiff_t>(PageSize) * i;
}

std::vector<int> FirmwareUpdater::writtenPageNumbers() const {
    std::vector<int> pages;
    for (int i = 0; i < PageCount; ++i) {
        if (!blank(imagePage(i))) pages.push_back(i);
    }
    return pages;
}

bool FirmwareUpdater::blank(const std::uint8_t* page) {
    return std::all_of(page, page + PageSize, [](std::uint8_t b) { return b == 0xFF; });
}

FirmwareUpdater::Wait FirmwareUpdater::eraseSector(std::uint8_t sector) {
    session.expectedCount = 1;
    const std::uint8_t erase[2] = {0x45, sector};
    link_.SendRaw(erase, sizeof erase);
    return waitForReply();
}

FirmwareUpdater::Wait FirmwareUpdater::writePage(std::uint32_t address, const std::uint8_t* page) {
    // The frame is 263 bytes: one command byte, four address bytes high first, 256 scrambled data
    // bytes and two check bytes.
    session.receiveIndex = 0;
    session.expectedCount = 1;
    session.buffer[0] = 0xFF;
    pageFrame_[0] = 0x57;
    pageFrame_[1] = static_cast<std::uint8_t>(address >> 24);
    pageFrame_[2] = static_cast<std::uint8_t>(address >> 16);
    pageFrame_[3] = static_cast<std::uint8_t>(address >> 8);
    pageFrame_[4] = static_cast<std::uint8_t>(address);
    // Each page starts a fresh key, so its scrambling never depends on the pages sent before it.
    session.resetKey();
    unsigned sum = 0;
    for (int k = 0; k < PageSize; ++k) {
        pageFrame_[5 + k] = session.ScrambleByte(page[k]);
        // The sum is taken over the plain bytes, not the scrambled ones.
        sum += page[k];
        if (pumpNoWait) pumpNoWait();
        // Checked after every byte and before anything is sent, so a stop during the loop sends no
        // part of the page.
        if (stop_) return Wait::Stopped;
    }
    // Both check bytes keep only the low eight bits of their value.
    pageFrame_[261] = static_cast<std::uint8_t>(sum);
    pageFrame_[262] = static_cast<std::uint8_t>(165 + sum);
    link_.SendRaw(pageFrame_.data(), WritePageSize);
    // Armed after sending, so the countdown covers only the unit's answer.
    session.arm(WriteTimeoutSteps);
    return waitForReply();
}

FirmwareUpdater::Wait FirmwareUpdater::readPage(std::uint32_t address) {
    session.receiveIndex = 0;
    session.expectedCount = BootloaderSession::BufferSize;
    const std::uint8_t read[5] = {
        0x52, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    link_.SendRaw(read, sizeof read);
    session.arm(ReadTimeoutSteps);
    return waitForReply();
}

int FirmwareUpdater::differingBytes(const std::uint8_t* page) {
    // Bytes 0 to 127 come scrambled, as the unit information shows. For
    // bytes 128 to 255 the bootloader's description ("256 bytes,
    // scrambled") and the unit information (which leaves them as
    // received) disagree, so either form is taken. Once a page has shown
    // which one the unit uses, the other no longer counts: a page that
    // only matches in the other form would be a chance match of damaged
    // bytes.
    const auto& b = session.buffer;
    session.resetKey();
    int head = 0;
    // Counts mismatches after descrambling the first 128 bytes; each ScrambleByte call advances
    // the key, so the bytes must go through in order.
    for (int k = 0; k < 128; ++k) head += session.ScrambleByte(b[k]) != page[k];
    int asReceived = 0, scrambled = 0;
    bool formsDiffer = false;
    for (int k = 128; k < PageSize; ++k) {
        const std::uint8_t descrambled = session.ScrambleByte(b[k]); // the key goes on
        asReceived += b[k] != page[k];
        scrambled += descrambled != page[k];
        // When descrambling leaves every tail byte unchanged both forms are the same, and the page
        // cannot show which form the unit uses.
        formsDiffer = formsDiffer || descrambled != b[k];
    }
    // The form is settled only by a page whose tail matches fully in one form; until then the
    // smaller count is used.
    if (tail_ == Tail::Unknown && formsDiffer) {
        if (asReceived == 0)
            tail_ = Tail::AsReceived;
        else if (scrambled == 0)
            tail_ = Tail::Scrambled;
    }
    switch (tail_) {
    case Tail::AsReceived:
        return head + asReceived;
    case Tail::Scrambled:
        return head + scrambled;
    case Tail::Unknown:
        break;
    }
    return head + std::min(asReceived, scrambled);
}

void FirmwareUpdater::unanswered(std::uint32_t address, bool written) {
    // With written true, the line also says the flash holds software that was not checked.
    line(written
             ? QStringLiteral("The unit did not answer a read at %1; the software was "
                              "written but not verified.")
                   .arg(hexAddress(address))
             : QStringLiteral("The unit did not answer a read at %1.").arg(hexAddress(address)));
}

bool FirmwareUpdater::verifyWritten() {
    tail_ = Tail::Unknown;
    const std::vector<int> written = writtenPageNumbers();
    const int total = static_cast<int>(written.size());
    if (onVerifyStart) onVerifyStart(total);
    gauge(0);
    // Written pages come in rising order, so a sector's pages follow one another and remembering
    // only the last repaired sector is enough.
    int repaired = -1; // the sector just repaired: its pages were read back
    for (int n = 0; n < total; ++n) {
        const int i = written[static_cast<std::size_t>(n)];
        const std::uint32_t address = FlashBase + static_cast<std::uint32_t>(PageSize * i);
        // Pages of a sector just repaired are not read again, since repairSector read them all
        // back; they still move the gauge and onVerifyPage.
        if (sectorNumber(address) != repaired) {
            const Wait read = readPage(address);
            if (read == Wait::Stopped) return false;
            if (read == Wait::TimedOut) {
                unanswered(address, true);
                return false;
            }
            if (differingBytes(imagePage(i)) > 0) {
                if (!repairSector(sectorNumber(address))) return false;
                repaired = sectorNumber(address);
            }
        }
        gauge(PageSize * i);
        if (onVerifyPage) onVerifyPage(n + 1);
    }
    line(QStringLiteral("Verified: %1 pages").arg(total));
    return true;
}

bool FirmwareUpdater::repairSector(std::uint8_t sector) {
    std::vector<int> pages = writtenPageNumbers();
    // Keeps only the written pages that fall in this sector, in their rising order.
    std::erase_if(pages, [sector](int i) {
        return sectorNumber(FlashBase + static_cast<std::uint32_t>(PageSize * i)) != sector;
    });
    std::uint32_t wrongAt = 0;
    int wrongBytes = 0;
    // With MaxRepairs at 2 a sector is erased and rewritten at most twice before "Verify failed at
    // 0x001500: 3 bytes differ after 2 repairs." is added.
    for (int round = 0; round < MaxRepairs; ++round) {
        // The erase gets a write's time-out: after a read nothing else
        // bounds it.
        session.arm(WriteTimeoutSteps);
        if (eraseSector(sector) == Wait::Stopped) return false;
        for (const int i : pages) {
            const std::uint32_t address = FlashBase + static_cast<std::uint32_t>(PageSize * i);
            if (writePage(address, imagePage(i)) == Wait::Stopped) return false;
            if (session.buffer[0] != Cr) {
                line(QStringLiteral("Program write failed - please repeat"));
                return false;
            }
        }
        wrongBytes = 0;
        // Reading back stops at the first page that still differs, and the next round starts again
        // with the erase.
        for (const int i : pages) {
            const std::uint32_t address = FlashBase + static_cast<std::uint32_t>(PageSize * i);
            const Wait read = readPage(address);
            if (read == Wait::Stopped) return false;
            if (read == Wait::TimedOut) {
                unanswered(address, true);
                return false;
            }
            wrongBytes = differingBytes(imagePage(i));
            if (wrongBytes > 0) {
                wrongAt = address;
                break;
            }
        }
        if (wrongBytes == 0) return true;
    }
    line(QStringLiteral("Verify failed at %1: %2 after %3 repairs. The unit's software is not "
                        "the image that was sent.")
             .arg(hexAddress(wrongAt), bytesDiffer(wrongBytes))
             .arg(MaxRepairs));
    return false;
}

FirmwareUpdater::Outcome FirmwareUpdater::Compare() {
    // Cleared before the check, so every call starts from zero counts and an empty list.
    comparison_ = {};
    if (!bootloaderActive()) return Outcome::NotActive;
    const auto end = qScopeGuard([this] { endAttempt(); });
    attempt_ = true;
    // The tail form is learnt anew on each run from the pages read.
    tail_ = Tail::Unknown;
    const std::vector<int> pages = writtenPageNumbers();
    comparison_.pages = static_cast<int>(pages.size());
    if (onVerifyStart) onVerifyStart(comparison_.pages);
    gauge(0);
    for (const int i : pages) {
        const std::uint32_t address = FlashBase + static_cast<std::uint32_t>(PageSize * i);
        const Wait read = readPage(address);
        // A stop leaves compared below pages, so complete() and matches() are false.
        if (read == Wait::Stopped) return Outcome::Ended;
        if (read == Wait::TimedOut) {
            comparison_.unanswered = true;
            comparison_.unansweredAt = address;
            unanswered(address, false);
            return Outcome::Ended;
        }
        if (const int bytes = differingBytes(imagePage(i)); bytes > 0) {
            // Only the first differing page's count is kept, for the line "the first at 0x001500
            // (3 bytes differ)".
            if (comparison_.differing.empty()) comparison_.firstDifferingBytes = bytes;
            comparison_.differing.push_back(address);
        }
        ++comparison_.compared;
        gauge(PageSize * i);
        if (onVerifyPage) onVerifyPage(comparison_.compared);
    }
    gauge(GaugeMaximum);
    if (comparison_.differing.empty()) {
        line(QStringLiteral("The unit holds this image."));
    } else {
        line(QStringLiteral("The unit does not hold this image: %1 of %2 pages differ, the first "
                            "at %3 (%4).")
                 .arg(comparison_.differing.size())
                 .arg(comparison_.pages)
                 .arg(hexAddress(comparison_.differing.front()),
                      bytesDiffer(comparison_.firstDifferingBytes)));
    }
    return Outcome::Ended;
}

bool FirmwareUpdater::mayWriteOverUnit() {
    // Another application's image (the sample one above all) must not end
    // up in a unit by mistake. A unit that reports no name, a blank one,
    // takes any image.
    if (unitApplication_.isEmpty()) return true;
    // The image's bytes 4..9 have the same layout as the unit's: a length byte of 5 followed by
    // the name.
    const QByteArray carried(reinterpret_cast<const char*>(firmware.image.data()) + 4, 6);
    if (carried == unitApplication_) return true;
    // Any other first byte means the image names no application, and the question calls it
    // unnamed.
    const QString ours = carried.at(0) == 5 ? QString::fromLatin1(carried.mid(1))
                                            : QStringLiteral("an unnamed application");
    const QString question =
        QStringLiteral("The unit holds %1, this program carries %2. Write it anyway?")
            .arg(QString::fromLatin1(unitApplication_.mid(1)), ours);
    // Unset means No; a stop that arrived while the question was open also refuses.
    return confirmOtherApplication && confirmOtherApplication(question) && !stop_;
}

void FirmwareUpdater::line(const QString& text) {
    if (addLine) addLine(text);
}

void FirmwareUpdater::gauge(int value) {
    if (onGauge) onGauge(value);
}

// With a parent the timers are its children and parent deletes them; without one owned_ makes the
// destructor delete them.
UpdaterClocks::UpdaterClocks(QObject* parent)
    : timer1(new QTimer(parent)), timer2(new QTimer(parent)), owned_(parent == nullptr) {
    timer1->setObjectName(QStringLiteral("Timer1"));
    // The session's time-outs count these ticks.
    timer1->setTimerType(Qt::PreciseTimer);
    timer1->setInterval(FirmwareUpdater::Timer1Ms);
    timer2->setObjectName(QStringLiteral("Timer2"));
    // Timer2 keeps the default timer type; its 500 ms wait needs no precision.
    timer2->setInterval(FirmwareUpdater::Timer2Ms);
}

UpdaterClocks::~UpdaterClocks() {
    if (!owned_) return;
    delete timer1;
    delete timer2;
}

// Starts both intervals now; the owner must have connected the timeouts before.
void UpdaterClocks::start() {
    timer1->start();
    timer2->start();
}

void UpdaterClocks::stop() {
    timer1->stop();
    timer2->stop();
}

} // namespace corbel
