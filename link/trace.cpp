/*
 * Writes the protocol trace file. Start opens the file with a fixed 64 KiB full buffer and notes
 * the steady-clock start. Sent, Received, Reply and the capture calls then each write timestamped
 * lines into it. Every writer returns at once while no file is open, and most end with check,
 * which closes the file and reports errno through onWriteError the first time the stream shows an
 * error. Stop closes the file and reports a close failure only when no earlier error was flagged.
 */
#include "link/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corbel {

namespace {
// Each byte takes three hex characters, so sixteen bytes fill the 48-wide hex column that the
// %-48s below pads to.
constexpr std::size_t BytesPerLine = 16;
}

bool LinkTrace::Start(const std::string& path) {
    // Stopping first closes any earlier trace, so calling Start again switches to the new file
    // instead of keeping the old handle open.
    Stop();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // setvbuf must come before any write to the stream, and buffer_ belongs to this object, so the
    // file has to be closed before the object goes; the destructor calls Stop for that.
    std::setvbuf(f, buffer_, _IOFBF, BufferSize);
    file_ = f;
    path_ = path;
    start_ = std::chrono::steady_clock::now();
    std::fprintf(file_, "# corbel protocol trace: ms, direction, bytes, decoded\n");
    return true;
}

void LinkTrace::Stop() {
    if (!file_) return;
    std::FILE* f = file_;
    // file_ is cleared before the close, so from here on every writer returns at once.
    file_ = nullptr;
    const bool failed = std::ferror(f) != 0;
    // When ferror was already set, the close failure is not reported here; otherwise a failing
    // fclose reports its errno, for example when flushing the buffered tail fails.
    if (std::fclose(f) != 0 && !failed && onWriteError) onWriteError(errno);
}

void LinkTrace::Flush() {
    if (!file_) return;
    std::fflush(file_);
    check();
}

void LinkTrace::check() {
    if (!file_ || !std::ferror(file_)) return;
    // errno is read before fclose runs, because the close could overwrite it.
    const int err = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (onWriteError) onWriteError(err);
}

double LinkTrace::ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
}

const char* LinkTrace::CommandName(std::uint8_t code) {
    switch (code) {
    case 0x00:
        return "SetActiveFrequency";
    case 0x01:
        return "SetStandbyFrequency";
    case 0x02:
        return "VolumeUp";
    case 0x03:
        return "VolumeDown";
    case 0x05:
        return "SquelchUp";
    case 0x06:
        return "SquelchDown";
    case 0x09:
        return "WriteChannel";
    case 0x0A:
        return "ReadChannel";
    case 0x0B:
        return "SetTransmit";
    case 0x12:
        return "SwapFrequencies";
    case 0x80:
        return "RequestStatus";
    case 0x81:
        return "SetCpuFrequencyShift";
    case 0x82:
        return "AdjustVoltageCalibration";
    case 0x83:
        return "AdjustFrequencyCalibration";
    case 0x84:
        return "SendSecurity";
    case 0x85:
        return "RequestScreen";
    default:
        return "unknown command";
    }
}

void LinkTrace::line(const char* direction, const std::uint8_t* bytes, std::size_t count,
                     const char* note) {
    const double at = ms();
    std::size_t done = 0;
    // A do-while loop writes at least one line. For example, 20 bytes give a line of 16 bytes
    // carrying the note, then a line of 4 bytes with an empty note.
    do {
        const std::size_t n = std::min(BytesPerLine, count - done);
        char hex[BytesPerLine * 3 + 1];
        char* p = hex;
        for (std::size_t i = 0; i < n; ++i) {
            static const char digits[] = "0123456789ABCDEF";
            *p++ = digits[bytes[done + i] >> 4];
            *p++ = digits[bytes[done + i] & 0xF];
            *p++ = ' ';
        }
        *p = '\0';
        // Continuation lines reuse the first line's timestamp, so one call's bytes all show the
        // same time.
        std::fprintf(file_, "%12.3f %s  %-48s %s\n", at, direction, hex, done == 0 ? note : "");
        done += n;
    } while (done < count);
    check();
}

void LinkTrace::Sent(const std::uint8_t* bytes, std::size_t count, bool bootloader) {
    if (!file_ || count == 0) return;
    char note[96] = "";
    if (bootloader) {
        std::snprintf(note, sizeof note, "bootloader");
    } else if (count >= 4 && bytes[0] == 0x02 && bytes[1] == 0x05) {
        std::snprintf(note, sizeof note, "%s", CommandName(bytes[2]));
    } else if (bytes[0] == '$') {
        // An SL30/SL40 sentence: shown as text without its CR LF.
        std::size_t n = count;
        while (n > 0 && (bytes[n - 1] == '\r' || bytes[n - 1] == '\n')) --n;
        // The sentence is capped at 60 characters, so together with the "sentence " prefix it fits
        // in the 96-byte note.
        n = std::min<std::size_t>(n, 60);
        std::snprintf(note, sizeof note, "sentence %.*s", static_cast<int>(n),
                      reinterpret_cast<const char*>(bytes));
    }
    line("TX", bytes, count, note);
}

void LinkTrace::Received(const std::uint8_t* bytes, std::size_t count, bool bootloader) {
    if (!file_ || count == 0) return;
    line("RX", bytes, count, bootloader ? "bootloader" : "");
}

void LinkTrace::Reply(std::uint8_t type, const std::uint8_t* body, std::size_t size) {
    if (!file_) return;
    // Any type other than 0x00, 0x01 and 0x02 is labelled acknowledge.
    const char* name = type == 0x00   ? "status broadcast"
                       : type == 0x01 ? "channel reply"
                       : type == 0x02 ? "status reply"
                                      : "acknowledge";
    char note[48];
    std::snprintf(note, sizeof note, "%s", name);
    std::fprintf(file_, "%12.3f RX  %s:", ms(), note);
    for (std::size_t i = 0; i < size; ++i) std::fprintf(file_, " %02X", body[i]);
    std::fputc('\n', file_);
    check();
}

void LinkTrace::CaptureComplete(std::size_t stored) {
    if (!file_) return;
    std::fprintf(file_, "%12.3f RX  screen capture complete, %zu bytes stored\n", ms(), stored);
    check();
}

void LinkTrace::CaptureGivenUp(std::size_t taken) {
    if (!file_) return;
    std::fprintf(file_, "%12.3f RX  screen capture given up after %zu of 923 bytes\n", ms(), taken);
}

} // namespace corbel
