/*
 * Turns failed system calls into EInOutError with the classic numbered messages, and opens files
 * for reading without waiting on special files. OpenForReading opens without blocking, checks the
 * opened descriptor, then restores blocking mode and hands ownership of the descriptor to the
 * caller. ReadFully then reads from it until count bytes or the end of the file.
 */
#include "core/ioerror.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corbel {

namespace {
// A missing file and a missing folder give the same ENOENT; the message
// tells them apart, so look at the folder the name lies in.
bool parentFolderExists(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return true; // current folder
    // Example: "/a" gives parent "/", and "a/b" gives "a".
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

EInOutError EInOutError::notAFile(const std::string& path, unsigned mode) {
    if (S_ISDIR(mode)) return {EISDIR, path + " is a directory, not a file"};
    const char* what = S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISFIFO(mode)               ? "a FIFO"
                       : S_ISSOCK(mode)               ? "a socket"
                                                      : "a special file";
    // Kinds other than a directory report AccessDenied, not an errno of their own.
    return {AccessDenied, path + " is " + what + ", not a file"};
}

UniqueFd::~UniqueFd() {
    if (fd >= 0) ::close(fd);
}

int OpenForReading(const std::string& name, long long maxSize) {
    if (name.empty()) throw EInOutError::fromErrno(ENOENT, name);
    // O_NONBLOCK: a FIFO without a writer would block the open for ever.
    UniqueFd fd;
    // A signal that interrupts open is retried, not reported as a failure.
    do {
        fd.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd.fd < 0 && errno == EINTR);
    if (fd.fd < 0) throw EInOutError::fromErrno(errno, name);
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) throw EInOutError::fromErrno(errno, name);
    // The check is made on the opened descriptor, not the name, so the file checked is the one
    // that will be read.
    if (!S_ISREG(st.st_mode)) throw EInOutError::notAFile(name, st.st_mode);
    if (maxSize > 0 && st.st_size > maxSize)
        throw EInOutError(EFBIG, name + " is larger than " + std::to_string(maxSize) + " bytes");
    const int flags = ::fcntl(fd.fd, F_GETFL);
    // Blocking mode comes back for the reads; if F_GETFL fails, the descriptor stays non-blocking.
    if (flags >= 0) ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
    // release() keeps the destructor from closing it; every throw above closes it.
    return fd.release();
}

ssize_t ReadFully(int fd, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // At the end of the file the short count is returned, not an error; the caller judges it.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

EInOutError EInOutError::fromErrno(int err, const std::string& path) {
    switch (err) {
    case ENOENT:
        if (path.empty() || !parentFolderExists(path)) return {InvalidFilename, "Invalid filename"};
        return {FileNotFound, "File not found"};
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return {InvalidFilename, "Invalid filename"};
    case EMFILE:
    case ENFILE:
        return {TooManyOpenFiles, "Too many open files"};
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return {AccessDenied, "File access denied"};
    case EISDIR:
        return {EISDIR, path.empty() ? std::string("Is a directory, not a file")
                                     : path + " is a directory, not a file"};
    case EFBIG:
        return {EFBIG, "Over the file size limit"};
    case ENOSPC:
    case EDQUOT:
        return diskFull();
    default:
        return {err, "I/O error " + std::to_string(err)};
    }
}

} // namespace corbel
