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
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

UniqueFd::~UniqueFd() {
    if (fd >= 0) ::close(fd);
}

int OpenForReading(const std::string& name) {
    if (name.empty()) throw EInOutError::fromErrno(ENOENT, name);
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw EInOutError::fromErrno(errno, name);
    return fd;
}

ssize_t ReadFully(int fd, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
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
    case EISDIR:
        return {AccessDenied, "File access denied"};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull();
    default:
        return {err, "I/O error " + std::to_string(err)};
    }
}

} // namespace corbel
