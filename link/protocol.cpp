#include "link/protocol.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QEventLoop>

#include "link/trace.h"

namespace corbel {

namespace {
constexpr std::uint8_t Stx = 0x02;
constexpr std::uint8_t Sync = 0x05;
constexpr std::uint8_t ChecksumSeed = 0x55;

void putLe32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}
} // namespace

DeviceLink::DeviceLink(ITransport* transport) : transport_(transport) {
    setPump({});
}

void DeviceLink::setPump(PumpFn pump) {
    if (pump) {
        pump_ = std::move(pump);
        return;
    }
    // Blocks until the next event (serial hand-over, Timer2 tick, user
    // input) instead of spinning through an empty queue.
    pump_ = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
}

void DeviceLink::pump() {
    if (onTicksNeeded) onTicksNeeded();
    pump_();
}

int DeviceLink::buildFrame(std::uint8_t code, const std::uint8_t* payload, int length) {
    frameBuffer_[0] = Stx;
    frameBuffer_[1] = Sync;
    frameBuffer_[2] = code;
    std::uint8_t sum = ChecksumSeed ^ code;
    for (int i = 0; i < length; ++i) {
        frameBuffer_[3 + i] = payload[i];
        sum ^= payload[i];
    }
    frameBuffer_[3 + length] = sum;
    return length + 4;
}

bool DeviceLink::sendWaiting(std::uint8_t code, const std::uint8_t* payload, int length,
                             bool& flag) {
    for (int triesLeft = Tries; triesLeft > 0; --triesLeft) {
        // Rebuilt every try: a nested command may have used the buffer.
        const int size = buildFrame(code, payload, length);
        SendRaw(frameBuffer_.data(), static_cast<std::uint16_t>(size));
        linkTimeout_ = TryTicks;
        flag = false;
        lastTries_ = Tries - triesLeft + 1;
        while (linkTimeout_ > 0 && !flag) pump();
        if (flag) {
            if (lastTries_ > 1) strayRepliesPossible_ = true;
            return true;
        }
    }
    strayRepliesPossible_ = true;
    return false;
}

void DeviceLink::DiscardStrayReplies() {
    if (!strayRepliesPossible_) return;
    // Bounded: a line that never falls quiet still lets the caller go on.
    constexpr int MaxWindows = Tries + 1;
    std::uint32_t seen = replyCount_;
    int windows = 1;
    linkTimeout_ = StrayQuietTicks;
    while (true) {
        pump();
        // A reply that came, or a frame still coming in when the window
        // ends, starts another window.
        const bool replied = replyCount_ != seen;
        seen = replyCount_;
        const bool frameUnderway = linkTimeout_ == 0 && rxState_ != RxState::WaitStart;
        if ((replied || frameUnderway) && windows < MaxWindows) {
            ++windows;
            linkTimeout_ = StrayQuietTicks;
        }
        if (linkTimeout_ == 0) break;
    }
    acknowledgeFlag_ = false;
    statusReplyFlag_ = false;
    strayRepliesPossible_ = false;
}

bool DeviceLink::SetActiveFrequency(std::int32_t khz) {
    std::uint8_t payload[4];
    putLe32(payload, khz);
    return sendWaiting(CmdSetActiveFrequency, payload, 4, acknowledgeFlag_);
}

bool DeviceLink::SetStandbyFrequency(std::int32_t khz) {
    std::uint8_t payload[4];
    putLe32(payload, khz);
    return sendWaiting(CmdSetStandbyFrequency, payload, 4, acknowledgeFlag_);
}

bool DeviceLink::WriteChannel(std::uint16_t index,
                              std::span<const std::uint8_t, ChannelRecordSize> record) {
    std::uint8_t payload[17];
    std::memcpy(payload, record.data(), 4);           // frequency
    std::memcpy(payload + 4, record.data() + 5, 6);   // all six name positions
    std::memcpy(payload + 10, record.data() + 12, 6); // all six type positions
    payload[16] = static_cast<std::uint8_t>(index);
    return sendWaiting(CmdWriteChannel, payload, 17, acknowledgeFlag_);
}

bool DeviceLink::ReadChannel(std::uint16_t index) {
    const std::uint8_t payload[1] = {static_cast<std::uint8_t>(index)};
    const std::uint32_t repliesBefore = channelReplyCount_;
    // A bare acknowledge ends the wait too, but brings no channel.
    return sendWaiting(CmdReadChannel, payload, 1, acknowledgeFlag_) &&
           channelReplyCount_ != repliesBefore;
}

void DeviceLink::SetTransmit(std::uint8_t value) {
    const std::uint8_t payload[1] = {value};
    const int size = buildFrame(CmdSetTransmit, payload, 1);
    SendRaw(frameBuffer_.data(), static_cast<std::uint16_t>(size));
}

bool DeviceLink::SwapFrequencies() {
    return sendWaiting(CmdSwapFrequencies, nullptr, 0, acknowledgeFlag_);
}

std::optional<DeviceLink::StatusReplyBytes> DeviceLink::RequestStatus() {
    if (!sendWaiting(CmdRequestStatus, nullptr, 0, statusReplyFlag_)) return std::nullopt;
    return statusReplyBuffer_;
}

bool DeviceLink::SetCpuFrequencyShift(std::int32_t step) {
    std::uint8_t payload[4];
    putLe32(payload, step);
    return sendWaiting(CmdSetCpuFrequencyShift, payload, 4, acknowledgeFlag_);
}

bool DeviceLink::AdjustVoltageCalibration(std::uint8_t step) {
    const std::uint8_t payload[2] = {step, step};
    return sendWaiting(CmdAdjustVoltageCalibration, payload, 2, acknowledgeFlag_);
}

bool DeviceLink::SendCommand(std::uint8_t code, std::int32_t value, std::uint8_t length) {
    std::uint8_t payload[4];
    putLe32(payload, value);
    return sendWaiting(code, payload, std::min<int>(length, 4), acknowledgeFlag_);
}

ScreenOutcome DeviceLink::RequestScreen() {
    // A second request inside the wait would re-arm the capture mid-reply.
    if (screenWaiting_) return ScreenOutcome::Refused;
    struct Waiting {
        bool& flag;
        explicit Waiting(bool& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting(screenWaiting_);
    // Bytes that come with no frame begun may be the tail of one that was
    // under way when the port opened (a broadcast): armed now, the capture
    // would take them for the screen. Wait until a frame ends, one begins
    // (the capture then waits for its end) or the line falls quiet.
    // A caller ends the whole wait (a lost port) by setting the screen wait
    // counter past 3, here as in the wait for the reply.
    screenWaitCounter_ = 0;
    linkTimeout_ = SyncTicks;
    while (rxState_ == RxState::WaitStart && !BetweenFrames() && linkTimeout_ > 0 &&
           screenWaitCounter_ <= 3)
        pump();
    // Bytes in the input queue came before the request: frames, whatever
    // the port's event has not handed over yet. Taken now, a broadcast
    // that began arriving counts as under way.
    for (int chunk = 0; chunk < 4 && transport_ && !bootloaderMode_; ++chunk)
        if (receiveChunk(FrameChunkLimit) == 0) break;
    const int size = buildFrame(CmdRequestScreen, nullptr, 0);
    ArmCapture();
    // The wait for the reply starts with the request.
    if (screenWaitCounter_ <= 3) screenWaitCounter_ = 0;
    SendRaw(frameBuffer_.data(), static_cast<std::uint16_t>(size));
    while ((captureFlag_ || capturePending_) && screenWaitCounter_ <= 3) pump();
    if (!captureFlag_ && !capturePending_) return ScreenOutcome::Complete;
    // Left armed, the capture would swallow the next 923 bytes of frames.
    GiveUpCapture();
    return ScreenOutcome::GivenUp;
}

void DeviceLink::ArmCapture() {
    captureIndex_ = 0;
    captureRemaining_ = CaptureTotal;
    captureSkip_ = CaptureSkip;
    // The radio ends a frame it is sending before it answers; that frame's
    // tail must not become display bytes.
    const bool betweenFrames = rxState_ == RxState::WaitStart;
    captureFlag_ = betweenFrames;
    capturePending_ = !betweenFrames;
}

void DeviceLink::GiveUpCapture() {
    if (!captureFlag_ && !capturePending_) return;
    if (trace) trace->CaptureGivenUp(CaptureTotal - captureRemaining_);
    frameEnded_ = false; // the rest of the reply may still come
    captureFlag_ = false;
    capturePending_ = false;
    captureRemaining_ = 0;
    captureSkip_ = 0;
}

void DeviceLink::SendRaw(const std::uint8_t* bytes, std::uint16_t count) {
    if (count == 0) return;
    if (!portAvailable_ || !transport_) {
        ++unwrittenCount_;
        return;
    }
    if (trace) trace->Sent(bytes, count, bootloaderMode_);
    // The waits do not look at this: an unwritten frame goes unanswered.
    // Callers that report success themselves look at unwrittenCount_.
    if (transport_->Write(bytes, count) != count) ++unwrittenCount_;
}

void DeviceLink::SendByte(std::uint8_t byte) {
    SendRaw(&byte, 1);
}

void DeviceLink::Comm1RxChar(int count) {
    if (!transport_ || count <= 0) return;
    // Before the bytes: the ticks that passed without them count as quiet.
    if (onTicksNeeded) onTicksNeeded();
    if (bootloaderMode_) {
        const int got =
            transport_->Read(receiveBuffer_.data(), std::min(count, BootloaderChunkLimit));
        if (trace && got > 0)
            trace->Received(receiveBuffer_.data(), static_cast<std::size_t>(got), true);
        for (int i = 0; i < got; ++i) {
            if (bootloaderReceiver) bootloaderReceiver(receiveBuffer_[static_cast<std::size_t>(i)]);
        }
        return;
    }
    receiveChunk(count);
}

int DeviceLink::receiveChunk(int count) {
    const int got = transport_->Read(receiveBuffer_.data(), std::min(count, FrameChunkLimit));
    if (got <= 0) return 0;
    quietTicks_ = 0;
    if (trace) trace->Received(receiveBuffer_.data(), static_cast<std::size_t>(got), false);
    int taken = 0;
    if (capturePending_ || (captureFlag_ && captureRemaining_ > 0))
        taken = captureBytes(receiveBuffer_.data(), got);
    // What follows a completed capture is the radio talking again: frames.
    for (int i = taken; i < got; ++i) feedFrameByte(receiveBuffer_[static_cast<std::size_t>(i)]);
    return got;
}

namespace {
bool isReplyType(std::uint8_t b) {
    return b == 0x00 || b == 0x01 || b == 0x02 || b == 0x06;
}
} // namespace

int DeviceLink::captureBytes(const std::uint8_t* bytes, int count) {
    int i = 0;
    // A frame under way ends first. A byte that cannot continue it (no
    // 0x05 after 0x02, no reply type after 02 05) shows there was none:
    // that byte already belongs to the screen.
    while (capturePending_ && i < count) {
        const std::uint8_t b = bytes[i];
        const bool continues = rxState_ == RxState::Collect ||
                               (rxState_ == RxState::WaitSync && b == Sync) ||
                               (rxState_ == RxState::WaitType && isReplyType(b));
        if (continues) {
            feedFrameByte(b);
            ++i;
            if (rxState_ != RxState::WaitStart) continue;
        } else {
            rxState_ = RxState::WaitStart;
        }
        capturePending_ = false;
        captureFlag_ = true;
    }
    if (!captureFlag_) return i;
    for (; i < count && captureRemaining_ > 0; ++i) {
        if (captureSkip_ > 0) {
            --captureSkip_;
        } else {
            if (captureIndex_ < CaptureBufferSize) captureBuffer_[captureIndex_] = bytes[i];
            ++captureIndex_;
        }
        --captureRemaining_;
    }
    if (captureRemaining_ == 0) {
        captureFlag_ = false;
        frameEnded_ = true; // the reply ended: frames start afresh
        if (trace) trace->CaptureComplete(std::min<std::size_t>(captureIndex_, CaptureBufferSize));
    }
    return i;
}

// Long on purpose: the frame state machine's four states in one switch.
void DeviceLink::feedFrameByte(std::uint8_t byte) {
    switch (rxState_) {
    case RxState::WaitStart:
        if (byte == Stx) rxState_ = RxState::WaitSync;
        frameEnded_ = false; // a byte outside any frame we know
        return;
    case RxState::WaitSync:
        rxState_ = byte == Sync ? RxState::WaitType : RxState::WaitStart;
        return;
    case RxState::WaitType:
        switch (byte) {
        case 0x00:
            bytesLeft_ = StatusBroadcastSize;
            store_ = statusBroadcastBuffer_.data();
            completion_ = Completion::Online;
            break;
        case 0x01:
            bytesLeft_ = ChannelReplySize;
            store_ = channelReplyBuffer_.data();
            completion_ = Completion::Acknowledge;
            break;
        case 0x02:
            bytesLeft_ = StatusReplySize;
            store_ = statusReplyBuffer_.data();
            completion_ = Completion::StatusReply;
            break;
        case 0x06:
            bytesLeft_ = AcknowledgeSize;
            store_ = acknowledgeBuffer_.data();
            completion_ = Completion::Acknowledge;
            break;
        default:
            return; // unknown type: the next byte is again a type byte
        }
        collectType_ = byte;
        rxState_ = RxState::Collect;
        return;
    case RxState::Collect:
        *store_++ = byte;
        if (--bytesLeft_ > 0) return;
        rxState_ = RxState::WaitStart;
        frameEnded_ = true;
        lastReplyType_ = collectType_;
        if (trace) {
            const std::size_t size = collectType_ == 0x00   ? StatusBroadcastSize
                                     : collectType_ == 0x01 ? ChannelReplySize
                                     : collectType_ == 0x02 ? StatusReplySize
                                                            : AcknowledgeSize;
            trace->Reply(collectType_, store_ - size, size);
        }
        switch (completion_) {
        case Completion::Online:
            onlineHandling();
            break;
        case Completion::Acknowledge:
            if (collectType_ == 0x01) ++channelReplyCount_;
            ++replyCount_;
            acknowledgeFlag_ = true;
            break;
        case Completion::StatusReply:
            ++replyCount_;
            statusReplyFlag_ = true;
            break;
        }
        return;
    }
}

void DeviceLink::onlineHandling() {
    if (onlineCounter_ == 0 && onStatusText) onStatusText("Device Online");
    onlineCounter_ = OnlinePeriods;
}

void DeviceLink::Timer2Timer() {
    if (linkTimeout_ > 0) --linkTimeout_;
    if (quietTicks_ < QuietTicks) ++quietTicks_;
    if (++tickCounter_ < TicksPerPeriod) return;
    tickCounter_ = 0;
    if (trace) trace->Flush(); // the trace reaches the disk twice a second
    ++screenWaitCounter_;      // wraps from 255 to 0
    if (onlineCounter_ > 0 && --onlineCounter_ == 0 && onStatusText) onStatusText("Device Offline");
}

int DeviceLink::TicksUntilDue() const {
    if (linkTimeout_ > 0 || quietTicks_ < QuietTicks) return 1;
    return TicksPerPeriod - tickCounter_;
}

void DeviceLink::IdleTicks(int count) {
    count = std::max(0, std::min(count, TicksPerPeriod - 1 - tickCounter_));
    tickCounter_ = static_cast<std::uint8_t>(tickCounter_ + count);
    quietTicks_ = static_cast<std::uint8_t>(std::min<int>(QuietTicks, quietTicks_ + count));
}

} // namespace corbel
