#pragma once

// Device frame protocol spoken with the transceiver.
//
// Outgoing command frame (n = 0..17 payload bytes, n + 4 bytes in all):
//
//   +------+------+------+-------------------+----------+
//   | 0x02 | 0x05 | code | payload (n bytes) | checksum |
//   +------+------+------+-------------------+----------+
//   checksum = 0x55 ^ code ^ payload[0] ^ ... ^ payload[n-1]
//   Integers in the payload are little-endian.
//
// Incoming reply frame (no checksum is looked at):
//
//   +------+------+------+-----------------------------+
//   | 0x02 | 0x05 | type | body (length fixed by type) |
//   +------+------+------+-----------------------------+
//   type 0x00 status broadcast 41 bytes -> online handling
//        0x01 channel reply    21 bytes -> acknowledge flag
//        0x02 status reply     13 bytes -> status reply flag
//        0x06 acknowledge       1 byte  -> acknowledge flag
//
// Two receive modes bypass the frame parser: the raw screen capture (923
// unframed bytes, the first 4 dropped) and the bootloader mode, in which
// every byte goes to the bootloader receiver. A capture takes the line only
// between frames: one asked for while a frame is arriving starts when that
// frame has ended, and one that is not complete when its wait ends is
// given up, so the line goes back to frames.
//
// Everything here runs on the main thread. A command writes its frame and
// then pumps the event loop until its flag is set or the link timeout
// counter (lowered by Timer2Timer every 20 ms tick) runs out.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "link/transport.h"

namespace corbel {

class LinkTrace;

enum class RxState : std::uint8_t { WaitStart, WaitSync, WaitType, Collect };

// What RequestScreen came to.
enum class ScreenOutcome : std::uint8_t {
    Complete, // all 923 bytes came; the capture buffer holds the screen
    GivenUp,  // the wait ended first; the capture buffer is not a screen
    Refused,  // a capture was already under way; nothing was sent
};

class DeviceLink {
  public:
    static constexpr int FrameBufferSize = 64;
    static constexpr int ReceiveBufferSize = 10000;
    static constexpr int FrameChunkLimit = 1000;
    static constexpr int BootloaderChunkLimit = 10000;
    static constexpr int StatusBroadcastSize = 41;
    static constexpr int ChannelReplySize = 21;
    static constexpr int StatusReplySize = 13;
    static constexpr int AcknowledgeSize = 1;
    static constexpr int CaptureBufferSize = 920;
    static constexpr int CaptureTotal = 923;
    static constexpr int CaptureSkip = 4;
    static constexpr int Tries = 3;
    static constexpr std::uint8_t TryTicks = 10;
    static constexpr std::uint8_t TicksPerPeriod = 25;
    static constexpr std::uint8_t OnlinePeriods = 5;
    static constexpr int ChannelRecordSize = 20;

    // Command codes.
    enum Code : std::uint8_t {
        CmdSetActiveFrequency = 0x00,
        CmdSetStandbyFrequency = 0x01,
        CmdVolumeUp = 0x02,
        CmdVolumeDown = 0x03,
        CmdSquelchUp = 0x05,
        CmdSquelchDown = 0x06,
        CmdWriteChannel = 0x09,
        CmdReadChannel = 0x0A,
        CmdSetTransmit = 0x0B,
        CmdSwapFrequencies = 0x12,
        CmdRequestStatus = 0x80,
        CmdSetCpuFrequencyShift = 0x81,
        CmdAdjustVoltageCalibration = 0x82,
        CmdAdjustFrequencyCalibration = 0x83,
        CmdSendSecurity = 0x84,
        CmdRequestScreen = 0x85,
    };

    explicit DeviceLink(ITransport* transport = nullptr);

    // --- seams -----------------------------------------------------------
    void setTransport(ITransport* transport) { transport_ = transport; }
    ITransport* transport() const { return transport_; }
    // One pump of the event loop inside a wait. The default blocks until
    // the next event arrives (serial data, a timer tick, user input) and
    // handles it; tests put a deterministic pump here.
    using PumpFn = std::function<void()>;
    void setPump(PumpFn pump);
    void pump();
    // Label2 of the main window ("Device Online" / "Device Offline").
    std::function<void(const char* text)> onStatusText;
    // Gets every byte in and out while set (the protocol trace).
    LinkTrace* trace = nullptr;
    // Gets every received byte while the bootloader mode flag is set.
    std::function<void(std::uint8_t byte)> bootloaderReceiver;

    // --- commands ----------------------------------------------------------
    bool SetActiveFrequency(std::int32_t khz);
    bool SetStandbyFrequency(std::int32_t khz);
    bool VolumeUp() { return SendCommand(CmdVolumeUp, 0, 0); }
    bool VolumeDown() { return SendCommand(CmdVolumeDown, 0, 0); }
    bool SquelchUp() { return SendCommand(CmdSquelchUp, 0, 0); }
    bool SquelchDown() { return SendCommand(CmdSquelchDown, 0, 0); }
    // record: the 20-byte channel record of table index `index`.
    bool WriteChannel(std::uint16_t index, std::span<const std::uint8_t, ChannelRecordSize> record);
    // True when the channel's reply came; it is then in channelReplyBuffer().
    bool ReadChannel(std::uint16_t index);
    void SetTransmit(std::uint8_t value);
    bool SwapFrequencies();
    using StatusReplyBytes = std::array<std::uint8_t, StatusReplySize>;
    // The reply, or nothing when none came in three tries.
    std::optional<StatusReplyBytes> RequestStatus();
    bool SetCpuFrequencyShift(std::int32_t step);
    bool AdjustVoltageCalibration(std::uint8_t step);
    bool AdjustFrequencyCalibration(std::int32_t value) {
        return SendCommand(CmdAdjustFrequencyCalibration, value, 2);
    }
    bool SendSecurity(std::int32_t code) { return SendCommand(CmdSendSecurity, code, 2); }
    // Refused while another RequestScreen waits (a click inside its wait).
    ScreenOutcome RequestScreen();
    // Arms the capture for the 923 bytes of a screen: at once between
    // frames, otherwise once the frame under way has ended.
    void ArmCapture();
    // The line is known to stand between frames: the last frame ended with
    // the last byte, or nothing came for QuietTicks ticks. Just after the
    // port opened neither holds: what comes may be the tail of a frame.
    bool BetweenFrames() const {
        return rxState_ == RxState::WaitStart && (frameEnded_ || quietTicks_ >= QuietTicks);
    }
    static constexpr std::uint8_t QuietTicks = 2;
    // How long RequestScreen waits for the line to show where frames end.
    static constexpr std::uint8_t SyncTicks = 10;
    // Ends a capture that did not complete; the line goes back to frames.
    void GiveUpCapture();
    // Payload = the first `length` (0..4) bytes of value, little-endian.
    // The waiting commands return whether the radio answered (in three
    // tries).
    bool SendCommand(std::uint8_t code, std::int32_t value, std::uint8_t length);
    void SendRaw(const std::uint8_t* bytes, std::uint16_t count);
    void SendByte(std::uint8_t byte);
    // Replies carry no request number, so a late reply to an earlier try
    // would be taken for the answer to the next request. After a command
    // that needed more than one try or got no reply, this waits until no
    // reply has come for one try's time-out plus a margin and drops what
    // came; otherwise it returns at once. The margin covers ticks that come
    // late (a busy or loaded machine): they make a try last longer than its
    // ticks, so the reply to the next try comes more than a try later.
    void DiscardStrayReplies();

    // --- events --------------------------------------------------------------
    // Received-characters handler: count = bytes waiting in the input queue.
    void Comm1RxChar(int count);
    // One 20 ms tick of the main window's Timer2.
    void Timer2Timer();
    // Ticks from now to the next one that changes what a caller sees: 1
    // while a wait counts down or the line has not yet been quiet for
    // QuietTicks, else the end of the half-second period.
    int TicksUntilDue() const;
    // Ticks that passed with nothing due (fewer than TicksUntilDue said):
    // only the period's and the quiet spell's counts move on.
    void IdleTicks(int count);
    // Called when a wait pumps and when bytes come: a clock at rest must
    // tick every 20 ms again (LinkClock).
    std::function<void()> onTicksNeeded;
    // Feeds one byte to the frame state machine.
    void feedFrameByte(std::uint8_t byte);

    // --- link state, read only ---------------------------------------------
    // An unanswered request leaves the last reply of its kind in place.
    bool portAvailable() const { return portAvailable_; }
    bool statusReplyFlag() const { return statusReplyFlag_; }
    bool acknowledgeFlag() const { return acknowledgeFlag_; }
    bool bootloaderMode() const { return bootloaderMode_; }
    std::uint8_t linkTimeout() const { return linkTimeout_; }
    std::uint8_t onlineCounter() const { return onlineCounter_; }
    std::uint8_t tickCounter() const { return tickCounter_; }
    bool captureFlag() const { return captureFlag_; }
    bool capturePending() const { return capturePending_; }
    std::uint16_t captureIndex() const { return captureIndex_; }
    const std::array<std::uint8_t, CaptureBufferSize>& captureBuffer() const {
        return captureBuffer_;
    }
    const std::array<std::uint8_t, FrameBufferSize>& frameBuffer() const { return frameBuffer_; }
    const std::array<std::uint8_t, ReceiveBufferSize>& receiveBuffer() const {
        return receiveBuffer_;
    }
    const std::array<std::uint8_t, StatusBroadcastSize>& statusBroadcastBuffer() const {
        return statusBroadcastBuffer_;
    }
    const std::array<std::uint8_t, ChannelReplySize>& channelReplyBuffer() const {
        return channelReplyBuffer_;
    }
    const std::array<std::uint8_t, StatusReplySize>& statusReplyBuffer() const {
        return statusReplyBuffer_;
    }
    const std::array<std::uint8_t, AcknowledgeSize>& acknowledgeBuffer() const {
        return acknowledgeBuffer_;
    }
    RxState rxState() const { return rxState_; }
    std::uint8_t lastReplyType() const { return lastReplyType_; }
    std::uint32_t channelReplyCount() const { return channelReplyCount_; }
    std::uint32_t replyCount() const { return replyCount_; }
    int lastTries() const { return lastTries_; }
    bool strayRepliesPossible() const { return strayRepliesPossible_; }
    std::uint32_t unwrittenCount() const { return unwrittenCount_; }

    // The port opened or closed: without it nothing is written.
    void setPortAvailable(bool available) { portAvailable_ = available; }
    // Every received byte to bootloaderReceiver instead of the frames.
    void setBootloaderMode(bool on) { bootloaderMode_ = on; }
    // Shown offline until the next broadcast (a lost port).
    void setOffline() { onlineCounter_ = 0; }
    // Ends RequestScreen's waits at once (a lost port): the screen wait
    // counts half seconds up to 3.
    void EndScreenWait() { screenWaitCounter_ = 4; }

    static constexpr std::uint8_t StrayQuietTicks = TryTicks + 5;

  private:
    friend struct LinkTestAccess; // tests/support/linkaccess.h

    // --- program-wide link state -----------------------------------------------
    bool portAvailable_ = false;
    bool statusReplyFlag_ = false;
    bool acknowledgeFlag_ = false;
    bool bootloaderMode_ = false;
    std::uint8_t linkTimeout_ = 0;
    std::uint8_t onlineCounter_ = 0;
    std::uint8_t screenWaitCounter_ = 0;
    std::uint8_t tickCounter_ = 0;

    bool captureFlag_ = false;
    // Asked for while a frame was arriving: armed when that frame ends.
    bool capturePending_ = false;
    std::uint16_t captureRemaining_ = 0;
    std::uint16_t captureSkip_ = 0;
    std::uint16_t captureIndex_ = 0;
    std::array<std::uint8_t, CaptureBufferSize> captureBuffer_{};

    std::array<std::uint8_t, FrameBufferSize> frameBuffer_{};
    std::array<std::uint8_t, ReceiveBufferSize> receiveBuffer_{};
    std::array<std::uint8_t, StatusBroadcastSize> statusBroadcastBuffer_{};
    std::array<std::uint8_t, ChannelReplySize> channelReplyBuffer_{};
    std::array<std::uint8_t, StatusReplySize> statusReplyBuffer_{};
    std::array<std::uint8_t, AcknowledgeSize> acknowledgeBuffer_{};

    RxState rxState_ = RxState::WaitStart;

    // Which reply type completed last (0x00, 0x01, 0x02 or 0x06); lets a
    // caller tell a channel reply from a bare acknowledge.
    std::uint8_t lastReplyType_ = 0xFF;
    // Counts completed replies per type, so a caller can see that a reply
    // of that type arrived for its own request.
    std::uint32_t channelReplyCount_ = 0;
    // Acknowledge, channel and status replies taken in (not broadcasts).
    std::uint32_t replyCount_ = 0;
    // Tries the last waiting command made (1..3).
    int lastTries_ = 0;
    // A reply to an earlier try may still be on its way.
    bool strayRepliesPossible_ = false;
    // Writes that did not go out: port not available, or the write failed.
    std::uint32_t unwrittenCount_ = 0;

    enum class Completion : std::uint8_t { Online, Acknowledge, StatusReply };

    int buildFrame(std::uint8_t code, const std::uint8_t* payload, int length);
    bool sendWaiting(std::uint8_t code, const std::uint8_t* payload, int length, bool& flag);
    void onlineHandling();
    // Reads up to count bytes (at most one chunk) down the frame and
    // capture roads; returns how many came.
    int receiveChunk(int count);
    // Bytes of a chunk while a capture is pending or armed; returns how
    // many it took (the rest go to the frames).
    int captureBytes(const std::uint8_t* bytes, int count);

    ITransport* transport_ = nullptr;
    PumpFn pump_;
    std::uint8_t bytesLeft_ = 0;
    std::uint8_t* store_ = nullptr;
    Completion completion_ = Completion::Online;
    std::uint8_t collectType_ = 0;
    bool screenWaiting_ = false;
    bool frameEnded_ = false;     // the last byte taken ended a frame
    std::uint8_t quietTicks_ = 0; // ticks since bytes last came
};

// The bootloader mode for as long as it lives, however its scope ends: every
// received byte to `receiver` (when given), then the frames again.
class BootloaderModeScope {
  public:
    explicit BootloaderModeScope(DeviceLink& link, std::function<void(std::uint8_t)> receiver = {})
        : link_(link), ownsReceiver_(static_cast<bool>(receiver)) {
        if (ownsReceiver_) link_.bootloaderReceiver = std::move(receiver);
        link_.setBootloaderMode(true);
    }
    ~BootloaderModeScope() {
        link_.setBootloaderMode(false);
        if (ownsReceiver_) link_.bootloaderReceiver = {};
    }
    BootloaderModeScope(const BootloaderModeScope&) = delete;
    BootloaderModeScope& operator=(const BootloaderModeScope&) = delete;

  private:
    DeviceLink& link_;
    bool ownsReceiver_;
};

} // namespace corbel
