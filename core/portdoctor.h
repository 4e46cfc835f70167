#pragma once

// Why a serial port cannot be used, and the fix. The window's port
// message, corbel-cli's open errors, `corbel-cli doctor` and the setup
// dialog's checks all come from here. Everything is read from /dev, /sys,
// /proc, /etc and /run, which a test points at a tree of its own.

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace corbel {

struct Program;

struct SystemRoots {
    QString dev = QStringLiteral("/dev");
    QString sys = QStringLiteral("/sys");
    QString proc = QStringLiteral("/proc");
    QString etc = QStringLiteral("/etc");
    QString run = QStringLiteral("/run"); // the udev database
    QStringList lockDirs = {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
};

class PortDoctor {
  public:
    // The user and the groups of this login, as the process has them.
    explicit PortDoctor(SystemRoots systemRoots = {});

    SystemRoots roots;
    QString user;
    std::vector<unsigned> loginGroups;

    enum class Verdict { Ok, Warning, Problem, NotChecked };
    struct Check {
        QString title; // "device present"
        Verdict verdict;
        QString text; // what was found, and the fix for a problem
    };

    // The likely cause of a failed open of device and its fix, for the
    // port named port ("COM1 (/dev/ttyUSB0)"); empty when there is nothing
    // to add to the error. named: the device was named for the port (in
    // RADIO.INI or on the command line), not taken from its COM number.
    QString openFailure(const QString& port, const std::string& device, int errorCode,
                        bool named) const;
    // "COM1 (/dev/ttyUSB0) is in use by corbel-cli (process 1234)."
    QString inUseText(const QString& port, const std::string& device) const;
    // "You have no permission to open <device>. ..." with the fix that fits
    // this user: join the group, or only log in again.
    QString noPermissionText(const std::string& device) const;

    // Every check but whether the radio is heard, in the order shown:
    // device present, driver, readable and writable, group membership,
    // ModemManager, brltty, held by.
    std::vector<Check> checks(const std::string& device) const;
    // The last check: a status broadcast heard within HearSeconds.
    static constexpr int HearSeconds = 2;
    static Check radioCheck(bool tried, bool heard);
    // Opens the program's port as it is named (Comm1 as the program uses
    // it), listens for a status broadcast for HearSeconds and closes the
    // port again: the radio check. A port that does not open is not tried;
    // its check says why.
    Check listenForRadio(Program& program) const;
    // No problem among the checks, and the radio heard.
    static bool allClear(const std::vector<Check>& checks);
    // "[ ok ] device present: /dev/ttyUSB0" as corbel-cli prints it.
    static QString lineText(const Check& check);

    // The group that may open device: its file's group unless that is
    // root, else "dialout" as on Debian.
    QString serialGroup(const std::string& device) const;
    // The serial devices present, "/dev/ttyUSB0 (FTDI FT232R USB UART)".
    QStringList devicesPresent() const;

  private:
    struct GroupState {
        QString group;
        bool inGroupFile = false; // named in /etc/group (or the user's own group)
        bool inLogin = false;     // this login has it
    };
    GroupState groupState(const std::string& device) const;
    QString presentList() const;
};

} // namespace corbel
