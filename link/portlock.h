#pragma once

// Who else uses a serial device. Programs that keep to the old convention
// leave a lock file LCK..ttyUSB0 in /var/lock or /run/lock holding their
// process number; others lock the device (flock) or only have it open. The
// processes are found through /proc, so the names of a process and the
// folders are what a test may point elsewhere.

#include <string>
#include <vector>

namespace corbel {

struct LockRoots {
    std::string proc = "/proc";
    std::vector<std::string> lockDirs = {"/var/lock", "/run/lock"};
};

struct PortHolder {
    int pid = 0;         // 0: nobody found
    std::string program; // "corbel-cli"; empty when it cannot be read
    // Found by a lock (a lock file or a lock on the device), or only open:
    // a program that has the device open without a lock may be the other
    // end of a pseudo-terminal.
    bool locked = false;
};

// "LCK..ttyUSB0" for /dev/ttyUSB0 and the links to it, "LCK..pts_3" for
// /dev/pts/3.
std::string LockFileName(const std::string& device);

// The process number in a lock file for device whose process is alive and
// is not this one; 0 when there is none. A file of a process that has
// ended is stale and counts for nothing, as does one that holds no number.
int LiveLockPid(const std::string& device, const LockRoots& roots = {});

// Who holds device: the process of a live lock file, else one that has a
// lock on it, else one that has it open (this process included, when it
// holds the device itself).
PortHolder FindPortHolder(const std::string& device, const LockRoots& roots = {});

// The program name of a process ("corbel-cli"), empty when unknown.
std::string ProcessName(int pid, const std::string& procRoot = "/proc");

// The processes whose program name is name, in number order.
std::vector<int> ProcessesNamed(const std::string& name, const std::string& procRoot = "/proc");

// Paths the process has open (its /proc fd links); empty when they cannot
// be read (another user's process).
std::vector<std::string> OpenFiles(int pid, const std::string& procRoot = "/proc");

} // namespace corbel
