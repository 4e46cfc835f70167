#pragma once

// Protocol trace: every byte in and out with a timestamp in milliseconds,
// its direction and the hex bytes, plus a line for each whole frame,
// bootloader message or SL30/SL40 sentence the bytes form. Support staff
// ask a user for exactly this file.
//
//      1250.412 TX  02 05 80 D5                  RequestStatus
//      1262.950 RX  02 05 02 08 01 85 01 00 ...
//      1262.951 RX  status reply 08 01 85 01 00 02 ...
//
// Lines go through a fixed buffer of the C library and reach the disk when
// it is full, twice a second and at the end; nothing is flushed per byte.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace corbel {

class LinkTrace {
  public:
    LinkTrace() = default;
    ~LinkTrace() {
        onWriteError = {};
        Stop();
    }
    LinkTrace(const LinkTrace&) = delete;
    LinkTrace& operator=(const LinkTrace&) = delete;

    // Called once when the file takes no more (a full disk, the file-size
    // limit, /dev/full) with the errno of the failed write; the trace has
    // then stopped.
    std::function<void(int err)> onWriteError;

    // Opens (truncates) the file; false with errno set when it cannot.
    bool Start(const std::string& path);
    void Stop();
    bool Active() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    void Flush();

    // bootloader: the line is in the bootloader dialogue.
    void Sent(const std::uint8_t* bytes, std::size_t count, bool bootloader);
    void Received(const std::uint8_t* bytes, std::size_t count, bool bootloader);
    // A whole reply frame taken in by the frame parser.
    void Reply(std::uint8_t type, const std::uint8_t* body, std::size_t size);
    // A raw screen capture that completed.
    void CaptureComplete(std::size_t stored);
    // A capture whose wait ended after `taken` of its 923 bytes.
    void CaptureGivenUp(std::size_t taken);

    static const char* CommandName(std::uint8_t code);

  private:
    void line(const char* direction, const std::uint8_t* bytes, std::size_t count,
              const char* note);
    double ms() const;
    // Stops the trace and reports when a write failed.
    void check();

    std::FILE* file_ = nullptr;
    std::string path_;
    std::chrono::steady_clock::time_point start_;
    static constexpr std::size_t BufferSize = 64 * 1024;
    char buffer_[BufferSize];
};

} // namespace corbel
