/*
 * Runs the firmware update dialog against the transceiver's bootloader. Timer1 ticks the session
 * every 10 ms and Timer2 polls it every 500 ms. Once the session reaches state 5, Timer2Timer
 * moves it to 6, reads the unit's name and version from flash and enables "Update now".
 * Button1Click reloads the image from the executable, checks the unit's application and the chip
 * ID, and sends every non-blank page, erasing each sector before its first page. Each wait pumps
 * the link until the expected byte count reaches zero, the session countdown runs out, or reject
 * sets abort_. After an attempt both timers stop and the state returns to 0, so the dialog must be
 * shown again before another update.
 */
#include "firmware/tform11.h"

#include <algorithm>

#include <QCoreApplication>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/errorreport.h"
#include "core/program.h"
#include "link/protocol.h"

namespace corbel {

// Stays in PM from construction until ReadUnitInfo clears PM for the first detected unit.
const char* const TForm11::Instructions = "How to update your Corbel transceiver:\n"
                                          "\n"
                                          "a) Connect your Corbel to your PC using a \n"
                                          "PC RS232 cable. Your Corbel must be \n"
                                          "switched off. Ensure that you have \n"
                                          "selected the correct COM port in\n"
                                          "\"setup\".\n"
                                          "Note: On the Corbel use RS232 port 1\n"
                                          "\n"
                                          "b) Switch on your Corbel. If your \n"
                                          "connection is correct, this text will\n"
                                          "dissappear and the \"Update now\"\n"
                                          "button will be enabled.\n"
                                          "\n"
                                          "c) Click the \"Update now\" button and\n"
                                          "wait for the update to finish.";

namespace {

// Timer1's period. Each tick is one countdown step, so the step counts below are hundredths of a
// second: 500 steps give 5 s and 200 steps give 2 s.
constexpr int Timer1Steps = 10;   // ms
constexpr int Timer2Period = 500; // ms
// These timeouts are in Timer1 steps, for the 256-byte memory read, the 4-byte chip ID and each
// page write; erasing has none of its own.
constexpr std::uint16_t ReadTimeoutSteps = 500;
constexpr std::uint16_t ChipTimeoutSteps = 500;
constexpr std::uint16_t WriteTimeoutSteps = 200;
// The single byte the bootloader returns after a page is written successfully.
constexpr std::uint8_t Cr = 0x0D;

// Maps a flash address to the bootloader's sector number. Below 0x10000 sectors are 4 KiB; above
// it they are 32 KiB and numbered on from 16. For example, 0x1000 gives 1, 0xF000 gives 15,
// 0x10000 gives 65536/32768 + 14 = 16, and 0x18000 gives 17.
std::uint8_t sectorNumber(std::uint32_t address) {
    return static_cast<std::uint8_t>(address < 0x10000 ? address / 4096 : address / 32768 + 14);
}

// Sets the object name and returns the widget, so creating, naming and storing fit in one
// expression.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Takes count bytes as Latin-1, one character per byte, so no terminator is needed.
QString latin1(const std::uint8_t* bytes, int count) {
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), count);
}

} // namespace

// Builds the widgets without starting a timer, since FormShow does that, and loads the image once
// so the carried version can be shown.
TForm11::TForm11(Program& program, QWidget* parent)
    : QDialog(parent), session(program.link), program_(program) {
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Corbel Firmware update"));

    PM = named(new QPlainTextEdit(this), "PM");
    PM->setReadOnly(true);
    PM->setLineWrapMode(QPlainTextEdit::NoWrap);
    PM->setPlainText(QString::fromLatin1(Instructions));
    PM->setMinimumSize(320, 280);
    Label1 = named(new QLabel(this), "Label1");
    Label2 = named(new QLabel(this), "Label2");
    Label3 = named(new QLabel(QStringLiteral("This program contains software version: "), this),
                   "Label3");
    Label4 = named(new QLabel(this), "Label4");
    Gauge1 = named(new QProgressBar(this), "Gauge1");
    Gauge1->setRange(0, 0x1FFFF);
    Gauge1->setValue(0);
    Button1 = named(new QPushButton(QStringLiteral("Update now"), this), "Button1");
    Button1->setEnabled(false);
    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(Timer1Steps);
    Timer2 = named(new QTimer(this), "Timer2");
    Timer2->setInterval(Timer2Period);

    auto* version = new QHBoxLayout;
    version->addWidget(Label3);
    version->addWidget(Label4, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(version);
    layout->addWidget(PM, 1);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(Gauge1);
    layout->addWidget(Button1, 0, Qt::AlignHCenter);

    connect(Timer1, &QTimer::timeout, this, Guarded(program_, [this] { Timer1Timer(); }));
    connect(Timer2, &QTimer::timeout, this, Guarded(program_, [this] { Timer2Timer(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded(program_, [this] { Button1Click(); }));

    // Lets page sending keep the window responsive and notice a close request between bytes.
    pumpNoWait = [] { QCoreApplication::processEvents(); };
    confirmAbort = [this] {
        return QMessageBox::question(
                   this, windowTitle(),
                   QStringLiteral("The update is still running. Stopping it now leaves the "
                                  "transceiver's flash partly written, and the programming "
                                  "must be repeated.\n\nStop the update?")) == QMessageBox::Yes;
    };
    confirmOtherApplication = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };

    // While the link is in bootloader mode, each received byte goes into session; the destructor
    // clears this again.
    program_.link.bootloaderReceiver = [this](std::uint8_t b) { session.receive(b); };

    // Created at start-up: an unreadable executable shows "None" here and
    // is reported when "Update now" loads the image again.
    bool found = false;
    try {
        firmware.executablePath = program_.executablePath;
        found = firmware.LoadFirmwareImage();
    } catch (const std::exception&) {
        found = false;
    }
    // The version text comes from image offsets 10..16, that is, flash address 0x100A onward.
    Label4->setText(found ? firmware.VersionText() : QStringLiteral("None"));
}

TForm11::~TForm11() {
    program_.link.bootloaderReceiver = {};
}

// Only a show the program requests restarts detection; a spontaneous one, such as restoring a
// minimised window, leaves the timers and state as they are.
void TForm11::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TForm11::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (event->spontaneous()) return;
    // Nothing ticks while the dialog is closed.
    Timer1->stop();
    Timer2->stop();
}

// Clears any stop left from an earlier run and restarts detection from state 0, so a unit that is
// already in bootloader mode must send its prompt again.
void TForm11::FormShow() {
    abort_ = false;
    Timer1->start();
    Timer2->start();
    session.state = 0;
}

// Closing during an attempt needs confirmation, and is refused when confirmAbort is unset or
// answers No. Closing during the unit read goes ahead at once. In both cases abort_ makes the
// running wait loop return at its next check.
void TForm11::reject() {
    if (attempt_) {
        // Stopping leaves the flash partly written: ask first.
        if (!confirmAbort || !confirmAbort()) return;
        abort_ = true;
    } else if (reading_) {
        abort_ = true;
    }
    QDialog::reject();
}

void TForm11::Timer1Timer() {
    session.tick();
}

// Acts only in state 5, which Timer1 confirms. The session moves to 6 first because replies are
// collected into the buffer only in that state, and ReadUnitInfo waits for one.
void TForm11::Timer2Timer() {
    if (session.state != 5) return;
    session.state = 6;
    if (!ReadUnitInfo()) {
        // Keep the message and the disabled button; a fresh power-on of
        // the unit is detected again.
        session.state = 0;
        return;
    }
    Button1->setEnabled(true);
    PM->clear();
    addLine(QStringLiteral("Ready to program"));
}

// Returns Done whenever all expected bytes arrived, even if the countdown ran out in the same
// pass. abort_ is checked after every pump, so a close request ends the wait without a result.
TForm11::Wait TForm11::waitForReply() {
    while (session.expectedCount > 0 && !session.updateTimeout) {
        program_.link.pump();
        if (abort_) return Wait::Aborted;
    }
    return session.expectedCount == 0 ? Wait::Done : Wait::TimedOut;
}

// Reads 256 bytes from the unit and shows its application name and version. The request is "R"
// with the big-endian address 0x00001000, the first flash address the image covers, so buffer
// offset k matches image offset k.
bool TForm11::ReadUnitInfo() {
    PM->clear();
    unitApplication_.clear();
    session.receiveIndex = 0;
    session.expectedCount = BootloaderSession::BufferSize;
    static constexpr std::uint8_t readMemory[5] = {0x52, 0x00, 0x00, 0x10, 0x00};
    program_.link.SendRaw(readMemory, sizeof readMemory);
    session.arm(ReadTimeoutSteps);
    // Lets reject stop this read without the question it asks during an update.
    reading_ = true;
    const Wait result = waitForReply();
    reading_ = false;
    if (result == Wait::Aborted) return false;
    if (result == Wait::TimedOut) {
        addLine(QStringLiteral("Cannot read from device. Please try again."));
        return false;
    }
    auto& b = session.buffer;
    // Only the first 128 bytes arrive scrambled. They go through ScrambleByte with the key
    // restarted at KeyStart; the rest are used as received.
    session.resetKey();
    for (int i = 0; i < 128; ++i) b[i] = session.ScrambleByte(b[i]);
    // Byte 4 must be the length 5 for the name at 5..9, and byte 10 must be 6 for the version at
    // 11..16. Any other length shows the unknown text and, for the name, leaves unitApplication_
    // empty.
    Label1->setText(b[4] == 5 ? QStringLiteral("Application in unit: ") + latin1(&b[5], 5)
                              : QStringLiteral("Unknown application in unit"));
    if (b[4] == 5) unitApplication_ = QByteArray(reinterpret_cast<const char*>(&b[4]), 6);
    Label2->setText(b[10] == 6 ? QStringLiteral("Version: ") + latin1(&b[11], 6)
                               : QStringLiteral("Unknown version"));
    return true;
}

// Detection must have reached state 6. Whether the attempt ends normally, early or by an
// exception, endAttempt resets the session and stops both timers.
void TForm11::Button1Click() {
    Button1->setEnabled(false);
    PM->clear();
    if (session.state < 6) {
        addLine(QStringLiteral("Bootloader not active"));
        return;
    }
    attempt_ = true;
    try {
        runAttempt();
    } catch (...) {
        endAttempt();
        throw; // the standard error report shows it
    }
    endAttempt();
}

void TForm11::runAttempt() {
    DeviceLink& link = program_.link;
    firmware.executablePath = program_.executablePath;
    // The image is read again from the executable on every attempt; a read error throws out
    // through Button1Click.
    if (!firmware.LoadFirmwareImage()) {
        addLine(QStringLiteral("Cannot locate code data"));
        return;
    }
    // Stops before anything is sent when the application names differ and writing is not
    // confirmed.
    if (!mayWriteOverUnit()) {
        if (!abort_) addLine(QStringLiteral("Update cancelled. Nothing was written."));
        return;
    }

    addLine(QStringLiteral("Attempting chip identification"));
    // Asks for the chip ID with "s" (0x73) and waits for 4 bytes under a fresh 5 s countdown. This
    // loop checks the timeout before the byte count.
    session.arm(ChipTimeoutSteps);
    session.receiveIndex = 0;
    session.expectedCount = 4;
    link.SendByte(0x73);
    for (;;) {
        link.pump();
        if (abort_) return;
        if (session.updateTimeout) {
            addLine(QStringLiteral("Failed. Please try again."));
            return;
        }
        if (session.expectedCount == 0) break;
    }
    const auto& id = session.buffer;
    QString chip = QStringLiteral("Chip ID: ");
    // Prints the four ID bytes as two-digit upper-case hex joined by slashes, for example
    // 40/A1/B2/07. Only the first three bytes are compared below.
    for (int k = 0; k < 4; ++k) {
        if (k > 0) chip += QLatin1Char('/');
        chip += QStringLiteral("%1").arg(id[k], 2, 16, QLatin1Char('0')).toUpper();
    }
    addLine(chip);
    if (id[0] != 0x40 || id[1] != 0xA1 || id[2] != 0xB2) {
        addLine(QStringLiteral("Chip ID is incorrect. Cannot continue."));
        return;
    }
    addLine(QStringLiteral("Chip ID is correct"));

    addLine(QStringLiteral("Sending new Corbel firmware..."));
    Gauge1->setMaximum(0x1FFFF);
    Gauge1->setValue(0);
    // Flash bits are only cleared by a write, so every sector is erased
    // before the first page written into it, also when the page that
    // begins it is blank and skipped; a sector that gets no page is left
    // alone.
    int erasedSector = -1;
    // Page i covers flash 0x1000 + 256·i. The 496 pages end at 0x1FFFF, so the last 0x1000 bytes
    // of the 128 KiB buffer are never sent. A page made only of 0xFF bytes is skipped.
    for (int i = 0; i < PageCount; ++i) {
        const std::uint32_t address = FlashBase + static_cast<std::uint32_t>(PageSize * i);
        const std::uint8_t* page =
            firmware.image.data() + static_cast<std::ptrdiff_t>(PageSize) * i;
        if (std::any_of(page, page + PageSize, [](std::uint8_t b) { return b != 0xFF; })) {
            // Addresses only grow, so the pages of one sector come together, and remembering the
            // last sector erased is enough.
            if (sectorNumber(address) != erasedSector) {
                erasedSector = sectorNumber(address);
                // Runs on what is left of the previous countdown.
                session.expectedCount = 1;
                const std::uint8_t erase[2] = {0x45, sectorNumber(address)};
                link.SendRaw(erase, sizeof erase);
                if (waitForReply() == Wait::Aborted) return;
            }

            // buffer[0] is preset to 0xFF, so a write that gets no reply within the 2 s countdown
            // fails the CR test below.
            session.receiveIndex = 0;
            session.expectedCount = 1;
            session.buffer[0] = 0xFF;
            pageFrame_[0] = 0x57;
            pageFrame_[1] = static_cast<std::uint8_t>(address >> 24);
            pageFrame_[2] = static_cast<std::uint8_t>(address >> 16);
            pageFrame_[3] = static_cast<std::uint8_t>(address >> 8);
            pageFrame_[4] = static_cast<std::uint8_t>(address);
            // Each page is scrambled starting from KeyStart, while the checksum adds up the plain
            // bytes.
            session.resetKey();
            unsigned sum = 0;
            for (int k = 0; k < PageSize; ++k) {
                pageFrame_[5 + k] = session.ScrambleByte(page[k]);
                sum += page[k];
                // Runs pending events between bytes so the window stays live and a close request
                // can set abort_.
                pumpNoWait();
                if (abort_) return;
            }
            // Both checksum bytes keep only the low eight bits: a sum of 0x1234 gives 0x34, and
            // 165 + 0x1234 = 0x12D9 gives 0xD9.
            pageFrame_[261] = static_cast<std::uint8_t>(sum);
            pageFrame_[262] = static_cast<std::uint8_t>(165 + sum);
            link.SendRaw(pageFrame_.data(), WritePageSize);
            // The countdown starts only after the whole 263-byte frame has been handed to the
            // link.
            session.arm(WriteTimeoutSteps);
            if (waitForReply() == Wait::Aborted) return;
            if (session.buffer[0] != Cr) {
                addLine(QStringLiteral("Program write failed - please repeat"));
                return;
            }
        }
        // Also advances for skipped pages. The value is the page's offset in the image, so the end
        // sets the maximum explicitly.
        Gauge1->setValue(PageSize * i);
    }

    Gauge1->setValue(Gauge1->maximum());
    addLine(QStringLiteral("New Firmware is loaded."));
    addLine(QStringLiteral("Finished..."));
    addLine(QStringLiteral("Disconnect RS232 link from device"));
    addLine(QStringLiteral("and restart device to verify operation."));
    addLine(QStringLiteral("Repeat programming if required."));
}

// Compares image bytes 4..9, the length byte and the five-character name, with the same bytes
// ReadUnitInfo read from the unit.
bool TForm11::mayWriteOverUnit() {
    // Another application's image (the sample one above all) must not end
    // up in a unit by mistake. A unit that reports no name, a blank one,
    // takes any image.
    if (unitApplication_.isEmpty()) return true;
    const QByteArray carried(reinterpret_cast<const char*>(firmware.image.data()) + 4, 6);
    if (carried == unitApplication_) return true;
    // A carried name is shown only when its length byte is 5, matching how ReadUnitInfo accepts
    // one.
    const QString ours = carried.at(0) == 5 ? QString::fromLatin1(carried.mid(1))
                                            : QStringLiteral("an unnamed application");
    const QString question =
        QStringLiteral("The unit holds %1, this program carries %2. Write it anyway?")
            .arg(QString::fromLatin1(unitApplication_.mid(1)), ours);
    // An unset seam means No, and a stop requested while the question was open also refuses the
    // write.
    return confirmOtherApplication && confirmOtherApplication(question) && !abort_;
}

// Returns the session to 0 and stops both timers; only FormShow starts them again.
void TForm11::endAttempt() {
    session.state = 0;
    Button1->setEnabled(false);
    Timer1->stop();
    Timer2->stop();
    attempt_ = false;
}

void TForm11::addLine(const QString& text) {
    PM->appendPlainText(text);
}

} // namespace corbel
