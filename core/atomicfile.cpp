#include "core/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Where a save to `path` goes: the name itself, or the file its link (link
// after link) points to, so the link stays a link. A link that points
// nowhere or loops is refused, and so is one that another user put into a
// sticky folder everybody may write to (/tmp): the rule the kernel's
// protected_symlinks applies, here for root too and wherever it is off.
std::string resolveTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT && hops > 0)
                throw EInOutError(EInOutError::FileNotFound,
                                  path + " is a link that points nowhere");
            return current; // a new file, or an error the write reports
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (hops >= 40) throw EInOutError(ELOOP, path + " is a link that loops");
        const std::string folder = folderOf(current);
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
            (dir.st_mode & S_IWOTH) && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid)
            throw EInOutError(EInOutError::AccessDenied,
                              path + " is a link that another user put in a shared folder");
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), to.data(), to.size());
        if (n < 0) throw EInOutError::fromErrno(errno, path);
        to.resize(static_cast<std::size_t>(n));
        current = to.starts_with('/') ? to : (folder + '/').append(to);
    }
}

// Temporary files of saves that were killed (".~PID-N" of a process that no
// longer runs) would stay for ever: the next save in the folder removes them.
void removeStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.starts_with(".~")) continue;
        const auto dash = name.find('-', 2);
        if (dash == std::string::npos || dash == 2 || dash + 1 == name.size() ||
            name.find_first_not_of("0123456789", 2) != dash ||
            name.find_first_not_of("0123456789", dash + 1) != std::string::npos || dash > 12)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name.substr(2, dash - 2)));
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue; // it still runs
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& target,
              const std::function<void(const EInOutError&)>& fail) {
    errno = 0;
    const ssize_t put = WriteFully(fd, bytes.data(), bytes.size());
    if (put < 0) fail(EInOutError::fromErrno(errno, target));
    // A short write stopped at the file-size limit or a full disk.
    if (static_cast<std::size_t>(put) < bytes.size())
        fail(errno == EFBIG ? EInOutError::fromErrno(EFBIG, target) : EInOutError::diskFull());
}

// The folder does not let a temporary file be made, but the file itself may
// be written: write it in place, as the user would expect of a writable file.
// Nothing can undo a failure half-way, so the size limit and the free space
// are checked for the whole content first.
void writeInPlace(const std::string& target, std::span<const std::uint8_t> bytes) {
    UniqueFd file;
    do {
        file.fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) throw EInOutError::fromErrno(errno, target);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw EInOutError::fromErrno(errno, target);
    if (!S_ISREG(st.st_mode)) throw EInOutError::notAFile(target, st.st_mode);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes.size() > limit.rlim_cur)
        throw EInOutError::fromErrno(EFBIG, target);
    struct statvfs fs {};
    if (::fstatvfs(file.fd, &fs) == 0) {
        const auto blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
        if (static_cast<unsigned long long>(blocks) * fs.f_frsize < bytes.size())
            throw EInOutError::diskFull();
    }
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

void CheckSaveTarget(const QString& path) {
    const std::string name = LocalPath(path);
    if (name.empty()) throw EInOutError::fromErrno(ENOENT, name);
    const std::string target = resolveTarget(name);
    const std::string folder = folderOf(target);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) throw EInOutError::notAFile(name, st.st_mode);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) throw EInOutError::fromErrno(errno, target);
    if (!S_ISDIR(dir.st_mode)) throw EInOutError::fromErrno(ENOTDIR, target);
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t base = target.size() - target.find_last_of('/') - 1;
    if ((nameMax > 0 && base > static_cast<std::size_t>(nameMax)) || target.size() >= PATH_MAX)
        throw EInOutError::fromErrno(ENAMETOOLONG, target);
    // A file in a folder the user cannot write is written in place.
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return;
    if (exists && ::access(target.c_str(), W_OK) == 0) return;
    throw EInOutError::fromErrno(exists ? EACCES : errno, target);
}

void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> bytes) {
    ignoreFileSizeSignal();
    const std::string name = LocalPath(path);
    if (name.empty()) throw EInOutError::fromErrno(ENOENT, name);
    const std::string target = resolveTarget(name);

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // A device, a FIFO, a folder: never replaced by a file.
        if (!S_ISREG(st.st_mode)) throw EInOutError::notAFile(name, st.st_mode);
        // A read-only file is not replaced behind its owner's back.
        if (::access(target.c_str(), W_OK) != 0) throw EInOutError::fromErrno(errno, target);
    }
    removeStaleTemporaries(folderOf(target));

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
