/*
 * Finds which other process uses a serial device, and reads process names and open files, all
 * through configurable lock folders and a /proc root. FindPortHolder asks three sources in turn
 * and stops at the first that names a process: a lock file in one of the lock folders that names a
 * live process other than this one, then an entry in the proc locks file for the device's (device,
 * inode), then any process whose fd links open the same character device. Every file read is
 * capped in size, and an unreadable file or folder counts as finding nothing.
 */
#include "link/portlock.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corbel {

namespace {

std::string readSmallFile(const std::string& path, std::size_t limit = 4096) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // Trims the buffer to the bytes actually read, so a short file is not padded with NUL
    // characters.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// An empty name is rejected, as are names like "." and "..", so only process and fd entries pass.
bool isNumber(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// The numbered entries of /proc.
std::vector<int> processes(const std::string& procRoot) {
    std::vector<int> pids;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return pids;
    while (const dirent* e = ::readdir(dir))
        if (isNumber(e->d_name)) pids.push_back(std::atoi(e->d_name));
    ::closedir(dir);
    // Sorting makes openingPid report the lowest-numbered match and ProcessesNamed return pids in
    // number order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool alive(int pid, const std::string& procRoot) {
    struct stat st {};
    // A process counts as alive while its proc directory exists; pid 0 and negative pids are
    // rejected before any stat.
    return pid > 0 && ::stat((procRoot + '/' + std::to_string(pid)).c_str(), &st) == 0;
}

// The number in a lock file: ten ASCII digits padded with blanks as the
// convention has it, or the four bytes of an int as very old programs
// wrote it.
int lockFilePid(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // At most nine digits, so atoi cannot overflow an int. For example, "      1234\n" skips six
    // blanks, takes 1234, and the trailing newline is blank.
    if (j > i && j - i < 10) {
        const bool restBlank =
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(j), text.end(),
                        [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        if (restBlank) return std::atoi(text.substr(i, j - i).c_str());
    }
    // Only when the text parse fails is an exactly four-byte file read as a binary int, in host
    // byte order; a value that is not positive gives 0.
    if (text.size() == 4) {
        int pid = 0;
        std::memcpy(&pid, text.data(), 4);
        return pid > 0 ? pid : 0;
    }
    return 0;
}

// The holder of a lock on the file (device, inode) in /proc/locks.
int lockingPid(const struct stat& st, const std::string& procRoot) {
    std::istringstream locks(readSmallFile(procRoot + "/locks", 1 << 20));
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF"; a waiter has "->".
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, where;
        fields >> id >> kind;
        // A waiting process is not a holder, so its line is skipped before any more fields are
        // read.
        if (kind == "->") continue;
        fields >> mode >> access >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // The field is hex major, hex minor and a decimal inode; a line that does not parse as all
        // three is skipped.
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino) {
            const int holder = std::atoi(pid.c_str());
            if (holder > 0) return holder;
        }
    }
    return 0;
}

// A process that has the character device open.
int openingPid(const struct stat& device, const std::string& procRoot) {
    for (const int pid : processes(procRoot)) {
        const std::string fds = procRoot + '/' + std::to_string(pid) + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) continue;
        bool found = false;
        while (const dirent* e = ::readdir(dir)) {
            if (!isNumber(e->d_name)) continue;
            struct stat st {};
            // stat follows the fd link, so st_rdev is the device number of the opened node and is
            // compared with the target's.
            if (::stat((fds + '/' + e->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == device.st_rdev) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        if (found) return pid;
    }
    return 0;
}

} // namespace

std::string LockFileName(const std::string& device) {
    char resolved[PATH_MAX];
    // Resolving links makes /dev/serial aliases and /dev/ttyUSB0 map to one lock name; if realpath
    // fails, the given path is used as it is.
    std::string path = ::realpath(device.c_str(), resolved) ? std::string(resolved) : device;
    const std::size_t dev = path.rfind("/dev/");
    // With no "/dev/", the last path component is kept; if there is no slash, npos+1 wraps to 0
    // and the whole string is kept.
    path = dev != std::string::npos ? path.substr(dev + 5) : path.substr(path.rfind('/') + 1);
    std::replace(path.begin(), path.end(), '/', '_');
    return "LCK.." + path;
}

int LiveLockPid(const std::string& device, const LockRoots& roots) {
    const std::string name = LockFileName(device);
    const int self = static_cast<int>(::getpid());
    for (const std::string& dir : roots.lockDirs) {
        std::string path = dir;
        path += '/';
        path += name;
        const int pid = lockFilePid(readSmallFile(path, 64));
        // Skipping our own pid stops the port's own lock file from refusing it; the first folder
        // with a live lock wins.
        if (pid > 0 && pid != self && alive(pid, roots.proc)) return pid;
    }
    return 0;
}

PortHolder FindPortHolder(const std::string& device, const LockRoots& roots) {
    PortHolder holder;
    holder.pid = LiveLockPid(device, roots);
    struct stat st {};
    // If stat fails, st stays zeroed, S_ISCHR is false, and the open-file scan is skipped.
    if (holder.pid == 0 && ::stat(device.c_str(), &st) == 0)
        holder.pid = lockingPid(st, roots.proc);
    // locked is set before the open-file scan, so a holder found only by its open fd reports
    // false.
    holder.locked = holder.pid > 0;
    if (holder.pid == 0 && S_ISCHR(st.st_mode)) holder.pid = openingPid(st, roots.proc);
    if (holder.pid > 0) holder.program = ProcessName(holder.pid, roots.proc);
    return holder;
}

std::string ProcessName(int pid, const std::string& procRoot) {
    const std::string dir = procRoot + '/' + std::to_string(pid);
    std::string comm = readSmallFile(dir + "/comm", 64);
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    // The kernel keeps 15 characters of the name; the command line has it whole.
    const std::string cmdline = readSmallFile(dir + "/cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    first = first.substr(first.rfind('/') + 1);
    // A 15-character comm may be truncated; when the command line's base name starts with it, the
    // full base name is returned.
    if (comm.empty() || (comm.size() == 15 && first.rfind(comm, 0) == 0)) return first;
    return comm;
}

std::vector<int> ProcessesNamed(const std::string& name, const std::string& procRoot) {
    std::vector<int> found;
    for (const int pid : processes(procRoot))
        if (ProcessName(pid, procRoot) == name) found.push_back(pid);
    return found;
}

std::vector<std::string> OpenFiles(int pid, const std::string& procRoot) {
    std::vector<std::string> files;
    const std::string fds = procRoot + '/' + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return files;
    while (const dirent* e = ::readdir(dir)) {
        if (!isNumber(e->d_name)) continue;
        char target[PATH_MAX];
        // readlink does not add a terminator, so the link target is built from the returned length
        // n.
        const ssize_t n = ::readlink((fds + '/' + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0) files.emplace_back(target, static_cast<std::size_t>(n));
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace corbel
