#include "core/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corbel {

namespace {

// Short, so that a target whose name is near the system's limit still gets
// a temporary name beside it.
std::string temporaryNameFor(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return folder + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A file size limit (ulimit -f) must make the write fail with EFBIG, not
// kill the program halfway through a save.
void ignoreFileSizeSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& target,
              const std::function<void(const EInOutError&)>& fail) {
    const ssize_t put = WriteFully(fd, bytes.data(), bytes.size());
    if (put < 0) fail(EInOutError::fromErrno(errno, target));
    if (static_cast<std::size_t>(put) < bytes.size()) fail(EInOutError::diskFull());
}

// The folder does not let a temporary file be made, but the file itself may
// be written: write it in place, as the user would expect of a writable file.
void writeInPlace(const std::string& target, std::span<const std::uint8_t> bytes) {
    UniqueFd file;
    do {
        file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) throw EInOutError::fromErrno(errno, target);
    auto fail = [](const EInOutError& error) { throw error; };
    writeAll(file.fd, bytes, target, fail);
    if (::ftruncate(file.fd, static_cast<off_t>(bytes.size())) != 0)
        throw EInOutError::fromErrno(errno, target);
    if (::fsync(file.fd) != 0 && errno != EINVAL) throw EInOutError::fromErrno(errno, target);
    if (::close(file.release()) != 0) throw EInOutError::fromErrno(errno, target);
}

} // namespace

ssize_t WriteFully(int fd, const unsigned char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break; // report the short write
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> bytes) {
    ignoreFileSizeSignal();
    std::string target = LocalPath(path);
    if (target.empty()) throw EInOutError::fromErrno(ENOENT, target);

    // Replace the file a link points at, not the link.
    struct stat st {};
    bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            ::free(real);
        }
        exists = ::stat(target.c_str(), &st) == 0;
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) throw EInOutError::fromErrno(EISDIR, target);
        // A read-only file is not replaced behind its owner's back.
        if (::access(target.c_str(), W_OK) != 0) throw EInOutError::fromErrno(errno, target);
    }

    const std::string temp = temporaryNameFor(target);
    UniqueFd file;
    do {
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM)) {
            writeInPlace(target, bytes);
            return;
        }
        throw EInOutError::fromErrno(errno, target);
    }

    auto fail = [&](const EInOutError& error) {
        if (file.fd >= 0) ::close(file.release());
        ::unlink(temp.c_str());
        throw error;
    };

    if (exists) {
        // Saved by root, a user's file stays the user's. Not allowed for
        // others, and then the new file is simply theirs.
        if (::fchown(file.fd, st.st_uid, st.st_gid) != 0) (void)::fchown(file.fd, -1, st.st_gid);
        ::fchmod(file.fd, st.st_mode & 07777);
    }
    writeAll(file.fd, bytes, target, fail);
    if (::fsync(file.fd) != 0 && errno != EINVAL) fail(EInOutError::fromErrno(errno, target));
    if (::close(file.release()) != 0) fail(EInOutError::fromErrno(errno, target));
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(EInOutError::fromErrno(errno, target));

    // Make the new name durable too; a failure here cannot be undone, so
    // it is not reported.
    const auto slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace corbel
