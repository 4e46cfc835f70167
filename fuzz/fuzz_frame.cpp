// The receive path of the device link in all three modes: frame replies,
// the raw screen capture and the bootloader pass-through, fed through the
// transport the way the serial thread hands bytes over (a count that may
// be more or less than what is queued, chunks up to the read limits),
// interleaved with Timer2 ticks and mode changes.
//
// A reference decoder written from the frame layout alone runs beside the
// link, with a reference capture (armed only between frames, given up on
// request, frames again after its 923 bytes); every reply buffer, counter and flag must match it
// after each step. Because the reply buffers lie side by side inside DeviceLink, a write past one
// of them would not trip ASan; the comparison catches it instead.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/bootloader.h"
#include "fuzzsupport.h"
#include "link/protocol.h"
#include "tests/support/faketransport.h"
#include "tests/support/linkaccess.h"

using corbel::BootloaderSession;
using corbel::DeviceLink;
using corbel::RxState;
using namespace corbel::fuzz;

namespace {

// Reply type -> body length, as the frame layout gives it.
int bodyLength(std::uint8_t type) {
    switch (type) {
    case 0x00:
        return DeviceLink::StatusBroadcastSize;
    case 0x01:
        return DeviceLink::ChannelReplySize;
    case 0x02:
        return DeviceLink::StatusReplySize;
    case 0x06:
        return DeviceLink::AcknowledgeSize;
    default:
        return 0;
    }
}

struct ReferenceDecoder {
    RxState state = RxState::WaitStart;
    std::uint8_t type = 0;
    int at = 0;
    std::array<std::vector<std::uint8_t>, 7> body{
        std::vector<std::uint8_t>(DeviceLink::StatusBroadcastSize),
        std::vector<std::uint8_t>(DeviceLink::ChannelReplySize),
        std::vector<std::uint8_t>(DeviceLink::StatusReplySize),
        {},
        {},
        {},
        std::vector<std::uint8_t>(DeviceLink::AcknowledgeSize)};
    std::uint8_t lastType = 0xFF;
    std::uint32_t channelReplies = 0;
    std::uint32_t replies = 0;
    bool ackFlag = false;
    bool statusFlag = false;
    bool broadcastDone = false;

    void feed(std::uint8_t b) {
        if (state == RxState::WaitStart) {
            if (b == 0x02) state = RxState::WaitSync;
        } else if (state == RxState::WaitSync) {
            state = b == 0x05 ? RxState::WaitType : RxState::WaitStart;
        } else if (state == RxState::WaitType) {
            if (bodyLength(b) > 0) {
                type = b;
                at = 0;
                state = RxState::Collect;
            }
        } else {
            auto& dst = body[type];
            dst[static_cast<std::size_t>(at++)] = b;
            if (at < static_cast<int>(dst.size())) return;
            state = RxState::WaitStart;
            lastType = type;
            if (type == 0x00) {
                broadcastDone = true;
            } else if (type == 0x02) {
                ++replies;
                statusFlag = true;
            } else {
                if (type == 0x01) ++channelReplies;
                ++replies;
                ackFlag = true;
            }
        }
    }
};

bool same(const std::vector<std::uint8_t>& want, const std::uint8_t* got) {
    return std::equal(want.begin(), want.end(), got);
}

void checkAgainst(const DeviceLink& link, const ReferenceDecoder& ref) {
    FUZZ_CHECK(link.rxState() == ref.state);
    FUZZ_CHECK(same(ref.body[0], link.statusBroadcastBuffer().data()));
    FUZZ_CHECK(same(ref.body[1], link.channelReplyBuffer().data()));
    FUZZ_CHECK(same(ref.body[2], link.statusReplyBuffer().data()));
    FUZZ_CHECK(same(ref.body[6], link.acknowledgeBuffer().data()));
    FUZZ_CHECK(link.lastReplyType() == ref.lastType);
    FUZZ_CHECK(link.channelReplyCount() == ref.channelReplies);
    FUZZ_CHECK(link.replyCount() == ref.replies);
    FUZZ_CHECK(link.acknowledgeFlag() == ref.ackFlag);
    FUZZ_CHECK(link.statusReplyFlag() == ref.statusFlag);
}

struct ReferenceCapture {
    bool active = false;
    bool pending = false; // asked for while a frame was arriving
    int remaining = 0;
    int skip = 0;
    std::vector<std::uint8_t> kept;

    void arm(RxState state) {
        // Only between frames; otherwise once the frame under way ends.
        active = state == RxState::WaitStart;
        pending = !active;
        remaining = DeviceLink::CaptureTotal;
        skip = DeviceLink::CaptureSkip;
        kept.clear();
    }
    void giveUp() {
        active = pending = false;
        remaining = skip = 0;
    }
    // Takes the bytes of a chunk that belong to the capture, the end of a
    // frame under way included; the rest go to the frames.
    std::size_t take(const std::vector<std::uint8_t>& chunk, ReferenceDecoder& ref) {
        std::size_t i = 0;
        for (; pending && i < chunk.size(); ++i) {
            const std::uint8_t b = chunk[i];
            bool continues = ref.state == RxState::Collect;
            if (ref.state == RxState::WaitSync) continues = b == 0x05;
            if (ref.state == RxState::WaitType) continues = bodyLength(b) > 0;
            if (!continues) {
                ref.state = RxState::WaitStart;
                pending = false;
                active = true;
                break; // this byte is the screen's
            }
            ref.feed(b);
            if (ref.state == RxState::WaitStart) {
                pending = false;
                active = true;
            }
        }
        if (!active) return i;
        for (; i < chunk.size() && remaining > 0; ++i) {
            if (skip > 0)
                --skip;
            else
                kept.push_back(chunk[i]);
            --remaining;
        }
        if (remaining == 0) active = false;
        return i;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    corbel::test::FakeTransport transport;
    // On the heap, so ASan sees a write past the object's end.
    auto link = std::make_unique<DeviceLink>(&transport);
    link->setPortAvailable(true);
    BootloaderSession session(*link);
    std::vector<std::uint8_t> toBootloader;
    link->bootloaderReceiver = [&](std::uint8_t b) {
        toBootloader.push_back(b);
        session.receive(b);
    };
    std::vector<std::string> statusTexts;
    link->onStatusText = [&](const char* text) { statusTexts.emplace_back(text); };

    ReferenceDecoder ref;
    ReferenceCapture capture;
    auto armCapture = [&] {
        // What RequestScreen does before it waits.
        capture.arm(ref.state);
        link->ArmCapture();
    };
    switch (in.byte() % 3) {
    case 1:
        armCapture();
        break;
    case 2:
        link->setBootloaderMode(true);
        break;
    default:
        break;
    }
    const std::array<std::uint8_t, DeviceLink::FrameBufferSize> frameBefore = link->frameBuffer();

    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        ref.ackFlag = ref.statusFlag = ref.broadcastDone = false;
        corbel::LinkTestAccess::acknowledgeFlag(*link) =
            corbel::LinkTestAccess::statusReplyFlag(*link) = false;

        if ((op & 3) <= 1) {
            // A chunk arrives; the event reports `count` bytes waiting.
            std::size_t n = in.byte();
            if (op & 4) n |= std::size_t{in.byte()} << 8;
            const auto chunk = in.bytes(n);
            transport.input.insert(transport.input.end(), chunk.begin(), chunk.end());
            const int queued = static_cast<int>(transport.input.size());
            int count = queued;
            switch ((op >> 3) & 3) {
            case 1:
                count = queued + in.byte();
                break; // fewer than announced
            case 2:
                count = queued > 0 ? 1 + in.byte() % queued : 0;
                break; // some stay queued
            case 3:
                count = 20000;
                break;
            default:
                break;
            }
            const std::vector<std::uint8_t> queue = transport.input;
            const bool boot = link->bootloaderMode();
            const int limit = boot ? DeviceLink::BootloaderChunkLimit : DeviceLink::FrameChunkLimit;
            const int expectRead = count <= 0 ? 0 : std::min({count, limit, queued});
            const std::size_t bootBefore = toBootloader.size();
            const int readsBefore = transport.reads;

            link->Comm1RxChar(count);

            FUZZ_CHECK(static_cast<int>(transport.input.size()) == queued - expectRead);
            FUZZ_CHECK(transport.reads - readsBefore == (count > 0 ? 1 : 0));
            FUZZ_CHECK(std::equal(queue.begin(), queue.begin() + expectRead,
                                  link->receiveBuffer().begin()));
            if (boot) {
                // Every byte read goes to the bootloader receiver, in order,
                // and nothing to the frame decoder.
                FUZZ_CHECK(toBootloader.size() - bootBefore ==
                           static_cast<std::size_t>(expectRead));
                FUZZ_CHECK(
                    std::equal(queue.begin(), queue.begin() + expectRead,
                               toBootloader.begin() + static_cast<std::ptrdiff_t>(bootBefore)));
            } else {
                FUZZ_CHECK(toBootloader.size() == bootBefore);
                const std::vector<std::uint8_t> read(queue.begin(), queue.begin() + expectRead);
                std::size_t taken = 0;
                if (capture.pending || (capture.active && capture.remaining > 0))
                    taken = capture.take(read, ref);
                // Bytes behind a completed capture are frames again.
                for (std::size_t i = taken; i < read.size(); ++i) ref.feed(read[i]);
            }
            if (ref.broadcastDone) FUZZ_CHECK(link->onlineCounter() == DeviceLink::OnlinePeriods);
        } else if ((op & 3) == 2) {
            link->Timer2Timer();
        } else {
            switch ((op >> 2) & 3) {
            case 0:
                // Armed, or given up as RequestScreen does when its wait ends.
                if (op & 0x10) {
                    capture.giveUp();
                    link->GiveUpCapture();
                } else {
                    armCapture();
                }
                break;
            case 1:
                link->setBootloaderMode(!link->bootloaderMode());
                break;
            case 2:
                session.tick();
                break;
            default:
                // The update dialog asking for a reply of some length.
                session.state = 6;
                session.receiveIndex = 0;
                session.expectedCount = in.word() % 300;
                break;
            }
        }

        checkAgainst(*link, ref);
        // Capture: in bounds, and exactly the bytes after the skipped ones.
        FUZZ_CHECK(link->captureFlag() == capture.active);
        FUZZ_CHECK(link->capturePending() == capture.pending);
        FUZZ_CHECK(link->captureIndex() == capture.kept.size());
        FUZZ_CHECK(link->captureIndex() <= DeviceLink::CaptureBufferSize);
        FUZZ_CHECK(
            std::equal(capture.kept.begin(), capture.kept.end(), link->captureBuffer().begin()));
        // Receiving never touches the outgoing frame.
        FUZZ_CHECK(link->frameBuffer() == frameBefore);
        FUZZ_CHECK(link->onlineCounter() <= DeviceLink::OnlinePeriods);
        FUZZ_CHECK(session.state <= 6);
    }

    // "Online" and "Offline" alternate, starting with "Online".
    for (std::size_t i = 0; i < statusTexts.size(); ++i)
        FUZZ_CHECK(statusTexts[i] == (i % 2 == 0 ? "Device Online" : "Device Offline"));
    // The only thing the receive path ever sends is the bootloader's
    // programming request, whole.
    FUZZ_CHECK(transport.written.size() % 6 == 0);
    return 0;
}
