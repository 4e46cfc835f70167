// The frame protocol: the receive parser, what each command does and
// answers, the SL30/SL40 sentences that share the line, and the sending of
// frames and broadcasts.

#include "sim/core.h"

#include "sim/sentence.h"
#include "sim/wire.h"

#include <algorithm>
#include <cstdio>

namespace corbel::sim {

namespace {

// Parses the incoming byte stream one byte at a time, telling frames from text sentences, checks
// each frame's checksum, carries out the command, answers it, and builds what the radio sends.
// normalByte keeps its state in rx_ across calls; a complete frame goes through frameComplete to
// handleCommand, which logs it, applies the fault checks, and then either applies a change and
// acknowledges it or sends the channel, status or screen asked for. Sentences are gathered in
// sentence_ until a line feed, then parsed and applied by sentenceComplete. Acks, channel, status
// and broadcast frames all go out through sendFrame.
constexpr std::uint8_t kTypeBroadcast = 0x00;
constexpr std::uint8_t kTypeChannel = 0x01;
constexpr std::uint8_t kTypeStatus = 0x02;
constexpr std::uint8_t kTypeAck = 0x06;

// Body lengths of outgoing frames, not counting the start, sync and type bytes that sendFrame puts
// in front.
constexpr std::size_t kBroadcastBody = 41;
constexpr std::size_t kChannelBody = 21;
constexpr std::size_t kStatusBody = 13;

struct Command {
    std::uint8_t code;
    int payload; // bytes between code and checksum
    const char* name;
};
// The parser takes a frame's length from this table alone, so a code must be listed with its exact
// payload to be accepted; e.g. WriteChannel is 1 code + 17 payload + 1 checksum = 19 bytes.
constexpr Command Commands[] = {
    {0x00, 4, "SetActiveFrequency"},
    {0x01, 4, "SetStandbyFrequency"},
    {0x02, 0, "VolumeUp"},
    {0x03, 0, "VolumeDown"},
    {0x05, 0, "SquelchUp"},
    {0x06, 0, "SquelchDown"},
    {0x09, 17, "WriteChannel"},
    {0x0A, 1, "ReadChannel"},
    {0x0B, 1, "SetTransmit"},
    {0x12, 0, "SwapFrequencies"},
    {0x80, 0, "RequestStatus"},
    {0x81, 4, "SetCpuFrequencyShift"},
    {0x82, 2, "AdjustVoltageCalibration"},
    {0x83, 2, "AdjustFrequencyCalibration"},
    {0x84, 2, "SendSecurity"},
    {0x85, 0, "RequestScreen"},
};

const Command* findCommand(std::uint8_t code) {
    for (const Command& c : Commands)
        if (c.code == code) return &c;
    return nullptr;
}

// Payload length by command code; -1 for codes the radio does not know.
int payloadLength(std::uint8_t code) {
    const Command* c = findCommand(code);
    return c ? c->payload : -1;
}

const char* commandName(std::uint8_t code) {
    const Command* c = findCommand(code);
    return c ? c->name : "?";
}

// Six character positions as a quoted text, odd bytes escaped.
std::string quoted6(const std::uint8_t* p) {
    std::string s = "'";
    for (int i = 0; i < 6; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            s += static_cast<char>(p[i]);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", p[i]);
            s += buf;
        }
    }
    return s + "'";
}

// The log line of a command: its name and its arguments, decoded.
std::string commandLine(std::uint8_t code, const std::uint8_t* p) {
    char buf[96];
    std::string line = commandName(code);
    switch (code) {
    case 0x00:
    case 0x01:
    case 0x81:
        std::snprintf(buf, sizeof buf, " %d", le32(p));
        line += buf;
        break;
    case 0x09:
        // WriteChannel payload: frequency in bytes 0-3, two six-character texts at 4 and 10,
        // channel index in byte 16.
        std::snprintf(buf, sizeof buf, " %u %d ", p[16], le32(p));
        line += buf + quoted6(p + 4) + " " + quoted6(p + 10);
        break;
    case 0x0A:
    case 0x0B:
        std::snprintf(buf, sizeof buf, " %u", p[0]);
        line += buf;
        break;
    case 0x82:
    case 0x83:
        std::snprintf(buf, sizeof buf, " %u %u", p[0], p[1]);
        line += buf;
        break;
    case 0x84:
        std::snprintf(buf, sizeof buf, " 0x%04X", le16(p));
        line += buf;
        break;
    default:
        break;
    }
    return line;
}

} // namespace

// ---------------------------------------------------------------- receive

void SimCore::normalByte(std::uint8_t b) {
    // rx_ keeps the parser's state between calls, so a frame or sentence may arrive split over any
    // number of reads.
    switch (rx_) {
    case Rx::Idle:
        if (b == kStart) {
            rx_ = Rx::Sync;
        } else if (b == '$') {
            sentence_[0] = '$';
            sentenceLen_ = 1;
            rx_ = Rx::Sentence;
        }
        return;
    case Rx::Sync:
        if (b == kSync) {
            rx_ = Rx::Code;
        } else if (b != kStart) {
            rx_ = Rx::Idle;
            normalByte(b);
        }
        return;
    case Rx::Code: {
        const int n = payloadLength(b);
        if (n < 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "Unknown command 0x%02X", b);
            logLine(buf);
            rx_ = Rx::Idle;
            // The rejected code byte is offered to Idle again, so a start byte or '$' taken as a
            // code is not lost.
            normalByte(b);
            return;
        }
        frame_[0] = b;
        have_ = 1;
        // Example: SetActiveFrequency has 4 payload bytes, so need_ is 6: code, four bytes,
        // checksum.
        need_ = static_cast<std::size_t>(n) + 2; // code, payload, checksum
        rx_ = Rx::Payload;
        return;
    }
    case Rx::Payload:
        frame_[have_++] = b;
        if (have_ == need_) frameComplete();
        return;
    case Rx::Sentence:
        if (b == kStart) { // a frame interrupts a broken sentence
            sentenceBad("cut short by a frame");
            rx_ = Rx::Sync;
        } else if (sentenceLen_ == sentence_.size()) {
            sentenceBad("too long");
            rx_ = Rx::Idle;
        } else {
            sentence_[sentenceLen_++] = static_cast<char>(b);
            if (b == '\n') {
                rx_ = Rx::Idle;
                // The state is Idle before the sentence is applied, so bytes after the line feed
                // start afresh.
                sentenceComplete();
            }
        }
        return;
    }
}

void SimCore::frameComplete() {
    rx_ = Rx::Idle;
    // Example: a VolumeUp frame has only its code, so the checksum byte expected is 0x55 ^ 0x02 =
    // 0x57.
    std::uint8_t sum = 0x55;
    for (std::size_t i = 0; i + 1 < need_; ++i) sum ^= frame_[i];
    if (sum != frame_[need_ - 1]) {
        ++badChecksums;
        char buf[80];
        std::snprintf(buf, sizeof buf, "Bad checksum in %s frame (0x%02X, expected 0x%02X)",
                      commandName(frame_[0]), frame_[need_ - 1], sum);
        logLine(buf);
        // The start may have been garbage: look for a frame in what followed.
        // Each replay is shorter than the last, so this ends.
        std::array<std::uint8_t, 24> copy = frame_;
        const std::size_t n = need_;
        for (std::size_t i = 0; i < n; ++i) normalByte(copy[i]);
        return;
    }
    // Only frames with a good checksum count as received commands, and that count decides when the
    // stop-answering fault begins.
    ++commandsReceived;
    handleCommand(frame_[0], &frame_[1]);
}

// --------------------------------------------------------------- commands

void SimCore::handleCommand(std::uint8_t code, const std::uint8_t* p) {
    std::string line = commandLine(code, p);
    // A command ignored by a fault is logged but neither applied nor answered.
    if (ignoredByFault(code, p, line)) return;
    const bool calibrate = calibrationAllowed(code, p, line);
    logLine(line);

    switch (code) {
    case 0x0A:
        // With this fault, ReadChannel gets a plain ack in place of the channel frame.
        if (faults.ackInsteadOfChannel) break;
        sendChannel(p[0]);
        return;
    case 0x0B:
        setTransmit(p[0]);
        return; // no answer awaited
    case 0x80:
        sendStatus();
        return;
    case 0x85:
        sendScreen();
        return;
    case 0x82:
    case 0x83:
        // A refused calibration is still acknowledged; only the change is skipped.
        if (calibrate) applyCalibration(code, p[0]);
        break;
    default:
        applyCommand(code, p);
        break;
    }
    // Each ack counts as one reply for the drop-every fault; channel, status and screen replies
    // are counted inside their own senders.
    if (!replyAllowed()) return;
    sendAck(code);
}

// The commands that change the radio and are acknowledged.
void SimCore::applyCommand(std::uint8_t code, const std::uint8_t* p) {
    switch (code) {
    case 0x00:
        activeKHz = le32(p);
        updateAdc();
        break;
    case 0x01:
        standbyKHz = le32(p);
        break;
    case 0x02:
        // Volume and squelch stay within 0 to 15: a step past either end leaves the value
        // unchanged.
        volume = std::min(volume + 1, 15);
        break;
    case 0x03:
        volume = std::max(volume - 1, 0);
        break;
    case 0x05:
        squelch = std::min(squelch + 1, 15);
        break;
    case 0x06:
        squelch = std::max(squelch - 1, 0);
        break;
    case 0x09:
        // An index past the table is acknowledged but stores nothing.
        if (p[16] < channels.size()) {
            auto& rec = channels[p[16]];
            std::copy_n(p, 4, rec.begin());
            // The stored record puts a byte 6 before each six-character text; sendChannel sends
            // the record back as it is.
            rec[4] = 6;
            std::copy_n(p + 4, 6, rec.begin() + 5);
            rec[11] = 6;
            std::copy_n(p + 10, 6, rec.begin() + 12);
        }
        break;
    case 0x12:
        std::swap(activeKHz, standbyKHz);
        updateAdc();
        break;
    case 0x81:
        cpuShift = le32(p);
        updateAdc();
        break;
    default:
        break;
    }
}

void SimCore::sendChannel(std::uint8_t index) {
    if (!replyAllowed()) return;
    std::array<std::uint8_t, kChannelBody> body{};
    // An unknown index is answered with a zeroed record that still carries the asked index in byte
    // 20.
    if (index < channels.size())
        std::copy(channels[index].begin(), channels[index].end(), body.begin());
    body[20] = index;
    sendFrame(kTypeChannel, body.data(), body.size());
}

void SimCore::sendStatus() {
    if (!replyAllowed()) return;
    std::array<std::uint8_t, kStatusBody> body{};
    for (std::size_t i = 0; i < adc.size(); ++i) {
        // ADC readings go low byte first, two bytes each, ahead of statusExtra in byte 12.
        body[2 * i] = static_cast<std::uint8_t>(adc[i]);
        body[2 * i + 1] = static_cast<std::uint8_t>(adc[i] >> 8);
    }
    body[12] = statusExtra;
    sendFrame(kTypeStatus, body.data(), body.size());
}

void SimCore::sendScreen() {
    if (!replyAllowed()) return;
    std::array<std::uint8_t, kScreenBytes> screen{};
    screen[0] = 0x1B;
    screen[1] = 'S';
    screen[2] = 'C';
    screen[3] = 'R';
    renderScreen(screen.data() + 4);
    // The screen goes out raw: no garbage, no start or sync bytes, and it is not counted in
    // framesSent.
    sendRaw(screen.data(), screen.size());
}

// -------------------------------------------------------------- sentences

std::string SimCore::sentenceText() const {
    std::size_t n = sentenceLen_;
    while (n > 0 && (sentence_[n - 1] == '\n' || sentence_[n - 1] == '\r')) --n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(sentence_[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

void SimCore::sentenceBad(const std::string& why) {
    ++sentencesBad;
    logLine("Sentence " + sentenceText() + "  (bad: " + why + ")");
}

void SimCore::sentenceComplete() {
    // A radio that stopped answering takes no sentences either.
    if (stopped(commandsReceived + 1)) {
        logLine("Sentence " + sentenceText() + "  (ignored: stopped answering)");
        return;
    }
    const ParsedSentence parsed = parseSentence({sentence_.data(), sentenceLen_});
    if (!parsed.good) {
        sentenceBad(parsed.error);
        return;
    }
    ++sentencesGood;
    const Sentence& s = parsed.sentence;
    std::string line = "Sentence " + sentenceText() + ": " + describe(s);
    switch (s.kind) {
    case Sentence::Kind::SetActive:
        activeKHz = s.kHz;
        updateAdc();
        break;
    case Sentence::Kind::SetStandby:
        standbyKHz = s.kHz;
        break;
    case Sentence::Kind::ListHeader:
        lists[static_cast<std::size_t>(s.list)].name = s.name;
        // A header clears every entry of its list, so the entries that follow rebuild it.
        lists[static_cast<std::size_t>(s.list)].entries.fill(0);
        break;
    case Sentence::Kind::ListEntry: {
        auto& entry =
            lists[static_cast<std::size_t>(s.list)].entries[static_cast<std::size_t>(s.index)];
        // A zero entry is an empty slot; overwriting a non-zero one is noted in the log.
        if (entry != 0) line += "  (replaces " + frequencyText(entry) + ")";
        entry = s.kHz;
        break;
    }
    case Sentence::Kind::Unknown:
        break;
    }
    logLine(line);
}

// ------------------------------------------------------------------- send

void SimCore::sendAck(std::uint8_t code) {
    sendFrame(kTypeAck, &code, 1);
}

void SimCore::sendRaw(const std::uint8_t* data, std::size_t size) {
    if (faults.silent || size == 0) return;
    output_(data, size);
}

void SimCore::sendFrame(std::uint8_t type, const std::uint8_t* body, std::size_t size) {
    if (faults.silent) return;
    // Garbage, when the fault asks for it, precedes every frame, broadcasts and acks included.
    sendGarbage();
    // 64 bytes hold the three header bytes plus the largest body, the 41-byte broadcast.
    std::array<std::uint8_t, 64> buf;
    buf[0] = kStart;
    buf[1] = kSync;
    buf[2] = type;
    std::copy_n(body, size, buf.begin() + 3);
    output_(buf.data(), size + 3);
    ++framesSent;
}

void SimCore::sendBroadcast() {
    if (faults.silent || bootloader_) return;
    std::array<std::uint8_t, kBroadcastBody> body{};
    putLe32(&body[0], activeKHz);
    putLe32(&body[4], standbyKHz);
    body[8] = static_cast<std::uint8_t>(volume);
    body[9] = static_cast<std::uint8_t>(squelch);
    body[10] = transmit;
    for (std::size_t i = 0; i < adc.size(); ++i) {
        body[11 + 2 * i] = static_cast<std::uint8_t>(adc[i]);
        body[12 + 2 * i] = static_cast<std::uint8_t>(adc[i] >> 8);
    }
    sendFrame(kTypeBroadcast, body.data(), body.size());
}

} // namespace corbel::sim
