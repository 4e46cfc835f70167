#pragma once

// Input/output error of a file operation. what() is the bare message; the
// standard error report adds the full stop.
//
// code() follows the classic runtime numbering for the mapped causes and is
// the system's errno otherwise:
//   2   "File not found"           ENOENT (file missing, its folder exists)
//   3   "Invalid filename"         ENOENT with a missing folder, ENOTDIR,
//                                  ENAMETOOLONG, ELOOP, an empty name
//   4   "Too many open files"      EMFILE, ENFILE
//   5   "File access denied"       EACCES, EPERM, EROFS, ETXTBSY
//   21  "<path> is a directory, not a file"  EISDIR
//   27  "Over the file size limit" EFBIG (ulimit -f)
//   100 "Read beyond end of file"  a read returned fewer bytes than asked
//   101 "Disk full"                ENOSPC, EDQUOT, a short write
//   n   "I/O error n"              any other errno n
//
// NotAFile names what a path is when it is not a regular file:
// "<path> is a device, not a file" (a directory, a FIFO, a socket alike).

#include <cstddef>
#include <stdexcept>
#include <string>

#include <sys/types.h>

namespace corbel {

class EInOutError : public std::runtime_error {
  public:
    enum : int {
        FileNotFound = 2,
        InvalidFilename = 3,
        TooManyOpenFiles = 4,
        AccessDenied = 5,
        ReadBeyondEnd = 100,
        DiskFull = 101,
    };

    EInOutError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

    // The error for a failed system call on `path` that set errno to err.
    static EInOutError fromErrno(int err, const std::string& path = {});
    static EInOutError readBeyondEnd() { return {ReadBeyondEnd, "Read beyond end of file"}; }
    static EInOutError diskFull() { return {DiskFull, "Disk full"}; }
    // path is not a regular file; mode is its st_mode.
    static EInOutError notAFile(const std::string& path, unsigned mode);

  private:
    int code_;
};

// A file descriptor closed when it goes out of scope, unless released.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Opens the file read-only and returns its descriptor; a missing name or a
// failed open throws the file error for it. Only a regular file of at most
// maxSize bytes is opened: anything else (a folder, a device, a FIFO, which
// could block or never end) throws without waiting, and so does a larger
// file (EFBIG, "... is larger than N bytes"). maxSize 0: any size.
int OpenForReading(const std::string& name, long long maxSize = 0);

// Reads until count bytes or the end of the file, retrying interrupted
// and partial reads; returns the bytes read, or -1 with errno set.
ssize_t ReadFully(int fd, unsigned char* out, std::size_t count);

} // namespace corbel
