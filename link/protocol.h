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
    void SetActiveFrequency(std::int32_t khz);
    void SetStandbyFrequency(std::int32_t khz);
    void VolumeUp() { SendCommand(CmdVolumeUp, 0, 0); }
    void VolumeDown() { SendCommand(CmdVolumeDown, 0, 0); }
    void SquelchUp() { SendCommand(CmdSquelchUp, 0, 0); }
    void SquelchDown() { SendCommand(CmdSquelchDown, 0, 0); }
    // record: the 20-byte channel record of table index `index`.
    void WriteChannel(std::uint16_t index, std::span<const std::uint8_t, ChannelRecordSize> record);
    void ReadChannel(std::uint16_t index);
    void SetTransmit(std::uint8_t value);
    void SwapFrequencies();
    void RequestStatus();
    void SetCpuFrequencyShift(std::int32_t step);
    void AdjustVoltageCalibration(std::uint8_t step);
    void AdjustFrequencyCalibration(std::int32_t value) {
        SendCommand(CmdAdjustFrequencyCalibration, value, 2);
    }
    void SendSecurity(std::int32_t code) { SendCommand(CmdSendSecurity, code, 2); }
    // Refused while another RequestScreen waits (a click inside its wait).
    ScreenOutcome RequestScreen();
    // Arms the capture for the 923 bytes of a screen: at once between
    // frames, otherwise once the frame under way has ended.
    void ArmCapture();
    // The line is known to stand between frames: the last frame ended with
    // the last byte, or nothing came for QuietTicks ticks. Just after the
    // port opened neither holds: what comes may be the tail of a frame.
    bool BetweenFrames() const {
        return rxState == RxState::WaitStart && (frameEnded_ || quietTicks_ >= QuietTicks);
    }
    static constexpr std::uint8_t QuietTicks = 2;
    // How long RequestScreen waits for the line to show where frames end.
    static constexpr std::uint8_t SyncTicks = 10;
    // Ends a capture that did not complete; the line goes back to frames.
    void GiveUpCapture();
    // Payload = the first `length` (0..4) bytes of value, little-endian.
    void SendCommand(std::uint8_t code, std::int32_t value, std::uint8_t length);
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

    // --- program-wide link state -----------------------------------------------
    bool portAvailable = false;
    bool statusReplyFlag = false;
    bool acknowledgeFlag = false;
    bool bootloaderMode = false;
    std::uint8_t linkTimeout = 0;
    std::uint8_t onlineCounter = 0;
    std::uint8_t screenWaitCounter = 0;
    std::uint8_t tickCounter = 0;

    bool captureFlag = false;
    // Asked for while a frame was arriving: armed when that frame ends.
    bool capturePending = false;
    std::uint16_t captureRemaining = 0;
    std::uint16_t captureSkip = 0;
    std::uint16_t captureIndex = 0;
    std::array<std::uint8_t, CaptureBufferSize> captureBuffer{};

    std::array<std::uint8_t, FrameBufferSize> frameBuffer{};
    std::array<std::uint8_t, ReceiveBufferSize> receiveBuffer{};
    std::array<std::uint8_t, StatusBroadcastSize> statusBroadcastBuffer{};
    std::array<std::uint8_t, ChannelReplySize> channelReplyBuffer{};
    std::array<std::uint8_t, StatusReplySize> statusReplyBuffer{};
    std::array<std::uint8_t, AcknowledgeSize> acknowledgeBuffer{};

    RxState rxState = RxState::WaitStart;

    // Which reply type completed last (0x00, 0x01, 0x02 or 0x06); lets a
    // caller tell a channel reply from a bare acknowledge.
    std::uint8_t lastReplyType = 0xFF;
    // Counts completed replies per type, so a caller can see that a reply
    // of that type arrived for its own request.
    std::uint32_t channelReplyCount = 0;
    // Acknowledge, channel and status replies taken in (not broadcasts).
    std::uint32_t replyCount = 0;
    // Tries the last waiting command made (1..3).
    int lastTries = 0;
    // A reply to an earlier try may still be on its way.
    bool strayRepliesPossible = false;
    // Writes that did not go out: port not available, or the write failed.
    std::uint32_t unwrittenCount = 0;
    static constexpr std::uint8_t StrayQuietTicks = TryTicks + 5;

  private:
    enum class Completion : std::uint8_t { Online, Acknowledge, StatusReply };

    int buildFrame(std::uint8_t code, const std::uint8_t* payload, int length);
    void sendWaiting(std::uint8_t code, const std::uint8_t* payload, int length, bool& flag);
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

} // namespace corbel
