#include "freqlist/commands.h"

#include <cstring>
#include <span>

#include <QCoreApplication>
#include <QLineEdit>

#include "core/program.h"
#include "freqlist/filedialogs.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"

namespace corbel {

namespace {
constexpr std::int32_t LowestFrequency = 108000;
constexpr std::int32_t HighestFrequency = 136975;
constexpr std::int32_t Raster = 25;

bool printable(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7F;
}

void blankOut(char (&chars)[6]) {
    std::memset(chars, ' ', sizeof chars);
}
} // namespace

void CorrectDownloadedRecord(ChannelRecord& record) {
    if (!printable(record.name[0])) blankOut(record.name);
    if (!printable(record.type[0])) blankOut(record.type);
    record.nameLength = 6;
    record.typeLength = 6;
    if (record.frequency < LowestFrequency)
        record.frequency = LowestFrequency;
    else if (record.frequency > HighestFrequency)
        record.frequency = HighestFrequency;
    if (record.frequency % Raster != 0) record.frequency = LowestFrequency;
}

// Marks a transfer as running for its whole run, exceptions included.
class FreqListCommands::TransferGuard {
  public:
    explicit TransferGuard(FreqListCommands& owner) : owner_(owner) {
        owner_.program_.transferRunning = true;
        if (owner_.onTransferRunning) owner_.onTransferRunning(true);
    }
    ~TransferGuard() {
        owner_.program_.transferRunning = false;
        if (owner_.onTransferRunning) owner_.onTransferRunning(false);
    }
    TransferGuard(const TransferGuard&) = delete;
    TransferGuard& operator=(const TransferGuard&) = delete;

  private:
    FreqListCommands& owner_;
};

FreqListCommands::FreqListCommands(Program& program, TFreqEdit& editor, TForm9& status,
                                   FileDialogs& dialogs)
    : pumpPending([] { QCoreApplication::processEvents(); }), program_(program), editor_(editor),
      status_(status), dialogs_(dialogs) {}

// The file and editor commands would change the table under a running
// transfer, whose pumping lets menu clicks through: they are refused then.

void FreqListCommands::New1Click() {
    if (program_.transferRunning) return;
    const QString path = dialogs_.getSaveFileName();
    if (path.isEmpty()) return;
    program_.freqFilename = path;
    ResetFrequencyTable(program_.table);
    if (editor_.exec() == QDialog::Accepted) WriteFrequencyFile(program_.table, path);
}

void FreqListCommands::Open1Click() {
    if (program_.transferRunning) return;
    const QString path = dialogs_.getOpenFileName();
    if (path.isEmpty()) return;
    program_.freqFilename = path;
    ReadFrequencyFile(program_.table, path);
    if (editor_.exec() == QDialog::Accepted) WriteFrequencyFile(program_.table, path);
}

void FreqListCommands::Save1Click() {
    if (program_.transferRunning) return;
    Save();
}

void FreqListCommands::Saveas1Click() {
    if (program_.transferRunning) return;
    const QString path = dialogs_.getSaveFileName();
    if (path.isEmpty()) return;
    program_.freqFilename = path;
    WriteFrequencyFile(program_.table, path);
}

void FreqListCommands::Edit1Click() {
    if (program_.transferRunning) return;
    if (editor_.exec() == QDialog::Accepted) Save();
}

void FreqListCommands::Save() {
    if (program_.freqFilename.isEmpty()) {
        const QString path = dialogs_.getSaveFileName();
        if (path.isEmpty()) return;
        program_.freqFilename = path;
    }
    WriteFrequencyFile(program_.table, program_.freqFilename);
}

void FreqListCommands::failureEnding() {
    status_.Edit1->setText(QStringLiteral("Data link fail"));
    // Each pump blocks until the next event, a Cancel click among them.
    while (!program_.cancelFlag) program_.link.pump();
    status_.hide();
}

void FreqListCommands::transfer(const QString& progress, const std::function<bool(int)>& channel) {
    if (program_.transferRunning) return;
    TransferGuard running(*this);
    program_.cancelFlag = false;
    status_.Edit1->setText(QString());
    status_.show();
    for (int n = 0; n < ChannelCount; ++n) {
        status_.Edit1->setText(progress + QString::number(n));
        // Draws the text and takes a pending Cancel. Not the link's pump,
        // which waits for the next event: with nothing pending (a window
        // not yet exposed, a paint already done) that is the next 20 ms tick,
        // and the request would wait for it.
        pumpPending();
        // Late replies to an earlier request must not be taken for this one.
        program_.link.DiscardStrayReplies();
        if (!channel(n)) return failureEnding();
        // Cancel is looked at only once a channel has gone through.
        if (program_.cancelFlag) break;
    }
    status_.Edit1->setText(QStringLiteral("Done"));
    status_.hide();
}

void FreqListCommands::Uploadtodevice1Click() {
    transfer(QStringLiteral("Uploading channel "), [this](int n) {
        const ChannelRecord& record = program_.table[static_cast<std::size_t>(n)];
        program_.link.WriteChannel(
            static_cast<std::uint16_t>(n),
            std::span<const std::uint8_t, sizeof(ChannelRecord)>(
                reinterpret_cast<const std::uint8_t*>(&record), sizeof(ChannelRecord)));
        return program_.link.acknowledgeFlag;
    });
}

void FreqListCommands::Downloadfromdevice1Click() {
    transfer(QStringLiteral("Downloading channel "), [this](int n) {
        const std::uint32_t repliesBefore = program_.link.channelReplyCount;
        program_.link.ReadChannel(static_cast<std::uint16_t>(n));
        // Only a channel reply to this request carries channel n; a bare
        // acknowledge would leave an older reply in the buffer.
        if (!program_.link.acknowledgeFlag || program_.link.channelReplyCount == repliesBefore)
            return false;
        ChannelRecord working;
        std::memcpy(&working, program_.link.channelReplyBuffer.data(), sizeof working);
        CorrectDownloadedRecord(working);
        program_.table[static_cast<std::size_t>(n)] = working;
        return true;
    });
}

} // namespace corbel
