/*
 * Turns a device path, or an open that failed, into plain-language findings with their fixes. The
 * constructor captures the user's name and login groups once. groupState combines the device's
 * owning group with the group and passwd files under roots.etc and those login groups, and the
 * permission texts, openFailure and checks all build on it. checks runs a fixed sequence of
 * probes, each appending one Check, with later probes reusing the stat, tty name and USB folder
 * found earlier. listenForRadio opens the real port through Program for the last check, and
 * allClear and lineText summarise and print the list.
 */
#include "core/portdoctor.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "core/localpath.h"
#include "core/porttext.h"
#include "core/program.h"
#include "core/serialdevices.h"
#include "link/portlock.h"

namespace corbel {

namespace {

// Decodes with FromLocalBytes so that bytes which are not UTF-8 survive a round trip through
// local().
QString text(const std::string& path) {
    return FromLocalBytes(QByteArray::fromStdString(path));
}

std::string local(const QString& path) {
    return LocalPath(path);
}

// A missing or unreadable file gives an empty string, which callers treat as unknown: toInt fails,
// and the type comparison does not match.
QString readLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readLine(256)).trimmed();
}

LockRoots lockRoots(const SystemRoots& roots) {
    // The lock directories from roots replace whatever LockRoots starts with, because the list is
    // cleared first.
    LockRoots l;
    l.proc = local(roots.proc);
    l.lockDirs.clear();
    for (const QString& d : roots.lockDirs) l.lockDirs.push_back(local(d));
    return l;
}

// "dialout:x:20:alice,bob" lines of /etc/group (or /etc/passwd), by field.
QList<QStringList> colonFile(const QString& path) {
    // Lines are trimmed, and blank and '#' lines are skipped. split keeps empty fields, so
    // "dialout:x:20:" still has four fields, and its member list is empty.
    QList<QStringList> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return rows;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine(4096)).trimmed();
        if (!line.isEmpty() && !line.startsWith('#')) rows << line.split(':');
    }
    return rows;
}

// The tty's name in /sys/class/tty: the device's own name, the name its
// link points at (a by-id link), or the name of the node at its end.
QString ttyName(const std::string& device, const SystemRoots& roots) {
    const QFileInfo info(text(device));
    // The first candidate with a device entry under roots.sys wins. A by-id link to ../../ttyUSB0
    // is tried by its own name, then as ttyUSB0. Empty when none matches.
    QStringList names{info.fileName()};
    if (info.isSymLink()) names << QFileInfo(info.symLinkTarget()).fileName();
    names << QFileInfo(info.canonicalFilePath()).fileName();
    for (const QString& name : names)
        if (QFileInfo::exists(roots.sys + "/class/tty/" + name + "/device")) return name;
    return QString();
}

QString usbNode(const QString& usb) {
    bool okBus = false, okDev = false;
    // Builds the usbfs node from busnum and devnum, zero-padded to three digits: bus 1, device 5
    // gives /dev/bus/usb/001/005, the form that brltty's open files are compared against. Empty
    // when either number cannot be read.
    const int bus = readLine(usb + "/busnum").toInt(&okBus);
    const int dev = readLine(usb + "/devnum").toInt(&okDev);
    if (!okBus || !okDev) return QString();
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(dev, 3, 10, QLatin1Char('0'));
}

QString programText(const PortHolder& holder) {
    return holder.program.empty() ? QStringLiteral("another program")
                                  : QString::fromStdString(holder.program);
}

} // namespace

PortDoctor::PortDoctor(SystemRoots systemRoots) : roots(std::move(systemRoots)) {
    // The name comes from the password entry of the real uid. Without one, the literal text
    // "$USER" stands in the messages.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        user = QString::fromLocal8Bit(pw->pw_name);
    else
        user = QStringLiteral("$USER");
    // The first call only counts the groups. If the count changes before the second call, the
    // supplementary list is left out, and only the effective group is kept.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        for (const gid_t g : groups) loginGroups.push_back(g);
    loginGroups.push_back(::getegid());
}

QString PortDoctor::serialGroup(const std::string& device) const {
    return groupState(device).group;
}

PortDoctor::GroupState PortDoctor::groupState(const std::string& device) const {
    GroupState s;
    struct stat st {};
    long gid = -1;
    // A stat failure or a root-owned device leaves gid at -1, so the group is then looked up by
    // the name "dialout".
    if (::stat(device.c_str(), &st) == 0 && st.st_gid != 0) gid = static_cast<long>(st.st_gid);
    const QList<QStringList> groups = colonFile(roots.etc + "/group");
    QStringList members;
    for (const QStringList& g : groups) {
        if (g.size() < 3) continue;
        // The gid is taken from the matching line, so a group found by name still gets a number
        // for the passwd and login comparisons below.
        if (gid >= 0 ? g[2].toLong() == gid : g[0] == QLatin1String("dialout")) {
            s.group = g[0];
            gid = g[2].toLong();
            members = g.value(3).split(',', Qt::SkipEmptyParts);
            break;
        }
    }
    if (s.group.isEmpty()) {
        // Not in the group file: the system may know it from elsewhere.
        const group* g = gid >= 0 ? ::getgrgid(static_cast<gid_t>(gid)) : nullptr;
        // getgrgid is asked only for a known gid. Otherwise the name "dialout" is used, and gid
        // stays -1, so inLogin is false.
        s.group = g && g->gr_name ? QString::fromLocal8Bit(g->gr_name) : QStringLiteral("dialout");
    }
    // The user counts as in the group when listed as a member, or when their primary gid (passwd
    // field 3) equals the group's gid.
    s.inGroupFile = members.contains(user);
    for (const QStringList& p : colonFile(roots.etc + "/passwd"))
        if (p.size() > 3 && p[0] == user && gid >= 0 && p[3].toLong() == gid) s.inGroupFile = true;
    // loginGroups was captured when the doctor was built. A group added after login is therefore
    // in the file but not in the login, which is the case that asks only for a new login.
    s.inLogin = gid >= 0 && std::find(loginGroups.begin(), loginGroups.end(),
                                      static_cast<unsigned>(gid)) != loginGroups.end();
    return s;
}

QString PortDoctor::noPermissionText(const std::string& device) const {
    const GroupState s = groupState(device);
    // Only "in the file but not in this login" gets the log-in-again text. Every other case,
    // including an unknown group, gets the join command.
    if (s.inGroupFile && !s.inLogin)
        return QStringLiteral("You have no permission to open %1. You were added to the group "
                              "\"%2\", but this login does not have it yet: log out and in "
                              "again.")
            .arg(text(device), s.group);
    return QStringLiteral("You have no permission to open %1. To use serial ports, join the "
                          "group \"%2\" (sudo adduser %3 %2), then log out and in again.")
        .arg(text(device), s.group, user);
}

QStringList PortDoctor::devicesPresent() const {
    QStringList list;
    for (const SerialDevice& d : ScanSerialDevices(roots.sys, roots.dev))
        list << QStringLiteral("%1 (%2)").arg(d.node, d.description);
    return list;
}

QString PortDoctor::presentList() const {
    const QStringList present = devicesPresent();
    if (present.isEmpty()) return QStringLiteral("No serial device is present.");
    return QStringLiteral("Serial devices present: %1.").arg(present.join(QStringLiteral(", ")));
}

QString PortDoctor::inUseText(const QString& port, const std::string& device) const {
    // A pid of zero or less means no holder was identified, so the text does not name one.
    const PortHolder holder = FindPortHolder(device, lockRoots(roots));
    if (holder.pid <= 0) return QStringLiteral("%1 is in use by another program.").arg(port);
    return QStringLiteral("%1 is in use by %2 (process %3).")
        .arg(port, programText(holder))
        .arg(holder.pid);
}

QString PortDoctor::openFailure(const QString& port, const std::string& device, int errorCode,
                                bool named) const {
    const QString path = text(device);
    // Maps the errno of a failed open to a cause. The default of an empty string lets the caller
    // keep its own error text, as listenForRadio does.
    switch (errorCode) {
    case EACCES:
    case EPERM:
        return noPermissionText(device);
    // named only decides whether the plug-in hint is added. Both forms end with the list of
    // devices present.
    case ENOENT:
        return (named ? QStringLiteral("There is no device %1; is the adapter plugged in? ")
                      : QStringLiteral("There is no device %1. "))
                   .arg(path) +
               presentList();
    // Both codes are treated as another holder, which inUseText then tries to name.
    case EBUSY:
    case EWOULDBLOCK:
        return inUseText(port, device);
    case ENOTTY:
    case -1: // not a character device
        return QStringLiteral("%1 is not a serial port.").arg(path);
    case EIO:
    case ENXIO:
    case ENODEV:
        return QStringLiteral("%1 does not work as a serial port: there is no serial chip behind "
                              "it, or the adapter is being pulled out.")
            .arg(path);
    default:
        return QString();
    }
}

// Long on purpose: one block a check, in the order the list prints them,
// and the later checks use what the first ones found (the stat, the tty).
std::vector<PortDoctor::Check> PortDoctor::checks(const std::string& device) const {
    std::vector<Check> list;
    const QString path = text(device);
    struct stat st {};
    // stat follows links, so a by-id link is judged by its device node. st is reused for the udev
    // major and minor numbers further down.
    const bool exists = ::stat(device.c_str(), &st) == 0;
    const bool isDevice = exists && S_ISCHR(st.st_mode);
    // The resolved path is shown beside the given one only when it differs and could be resolved.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString notThere = QStringLiteral("no device");

    if (!exists)
        list.push_back({"device present", Verdict::Problem,
                        QStringLiteral("no device %1; is the adapter plugged in? ").arg(path) +
                            presentList()});
    else if (!isDevice)
        list.push_back({"device present", Verdict::Problem,
                        QStringLiteral("%1 is not a serial port (not a device)").arg(path)});
    else
        list.push_back({"device present", Verdict::Ok,
                        canonical != path && !canonical.isEmpty()
                            ? QStringLiteral("%1 (%2)").arg(path, canonical)
                            : path});

    // Driver.
    const QString tty = ttyName(device, roots);
    // The USB folder is looked up only for a known tty. Both the driver line and the brltty check
    // use it.
    const QString usb =
        tty.isEmpty() ? QString()
                      : UsbDeviceFolder(roots.sys + "/class/tty/" + tty + "/device", roots.sys);
    if (!exists) {
        list.push_back({"driver", Verdict::NotChecked, notThere});
    } else if (!tty.isEmpty()) {
        const QString ttyDir = roots.sys + "/class/tty/" + tty;
        const QString driver =
            QFileInfo(QFileInfo(ttyDir + "/device/driver").symLinkTarget()).fileName();
        const QString type = readLine(ttyDir + "/type");
        QString what = driver.isEmpty() ? QStringLiteral("unknown") : driver;
        if (!usb.isEmpty()) what += QStringLiteral(" (%1)").arg(UsbDescription(usb));
        // A ttyS port whose type reads "0" is reported as having no UART. A tty whose driver link
        // cannot be read is only a warning.
        if (tty.startsWith(QLatin1String("ttyS")) && type == QLatin1String("0"))
            list.push_back({"driver", Verdict::Problem,
                            what + QStringLiteral(": no UART at this port; the kernel makes "
                                                  "ttyS0 to ttyS31 whether or not one is there")});
        else
            list.push_back({"driver", driver.isEmpty() ? Verdict::Warning : Verdict::Ok, what});
    } else if (canonical.contains(QLatin1String("/pts/"))) {
        // Reached only when no tty entry was found, so a pseudo-terminal is recognised by its
        // resolved path alone.
        list.push_back({"driver", Verdict::Ok, QStringLiteral("pseudo-terminal")});
    } else {
        list.push_back(
            {"driver", Verdict::Warning, QStringLiteral("unknown: not a tty the kernel lists")});
    }

    // Readable and writable, and the group that makes it so.
    const bool readWrite =
        exists && ::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!exists)
        list.push_back({"readable and writable", Verdict::NotChecked, notThere});
    else if (readWrite)
        list.push_back({"readable and writable", Verdict::Ok, QStringLiteral("yes")});
    else
        list.push_back({"readable and writable", Verdict::Problem, noPermissionText(device)});

    const GroupState g = groupState(device);
    // Without a device, whether it could be opened is a matter of the group,
    // except for root.
    const bool mayOpen = exists ? readWrite : ::geteuid() == 0;
    // Verdict table: a group in this login is Ok. A group only in the file is a warning if the
    // device can already be opened, otherwise a problem. No group is Ok if the device can be
    // opened, otherwise a problem.
    if (g.inLogin)
        list.push_back({"group membership", Verdict::Ok,
                        QStringLiteral("%1 is in the group \"%2\"").arg(user, g.group)});
    else if (g.inGroupFile)
        list.push_back({"group membership", mayOpen ? Verdict::Warning : Verdict::Problem,
                        QStringLiteral("%1 is in the group \"%2\" in %3/group, but this login "
                                       "does not have it yet: log out and in again")
                            .arg(user, g.group, roots.etc)});
    else
        list.push_back(
            {"group membership", mayOpen ? Verdict::Ok : Verdict::Problem,
             mayOpen ? QStringLiteral("%1 is not in the group \"%2\" but may open the device")
                           .arg(user, g.group)
                     : QStringLiteral("%1 is not in the group \"%2\": sudo adduser %1 %2, then "
                                      "log out and in again")
                           .arg(user, g.group)});

    // ModemManager opens new serial devices to look for a modem on them.
    const std::string proc = local(roots.proc);
    // Only the first process found is named in the text.
    const std::vector<int> mm = ProcessesNamed("ModemManager", proc);
    if (mm.empty()) {
        list.push_back({"ModemManager", Verdict::Ok, QStringLiteral("not running")});
    } else {
        bool ignored = false;
        if (isDevice) {
            // The udev database file is named c<major>:<minor>, so it is read only for a character
            // device. A missing file counts as not ignored.
            QFile udev(QStringLiteral("%1/udev/data/c%2:%3")
                           .arg(roots.run)
                           .arg(::major(st.st_rdev))
                           .arg(::minor(st.st_rdev)));
            if (udev.open(QIODevice::ReadOnly)) {
                const QByteArray data = udev.readAll();
                ignored = data.contains("E:ID_MM_DEVICE_IGNORE=1") ||
                          data.contains("E:ID_MM_PORT_IGNORE=1");
            }
        }
        if (ignored)
            list.push_back({"ModemManager", Verdict::Ok,
                            QStringLiteral("running, told to ignore this device")});
        else
            list.push_back(
                {"ModemManager", Verdict::Warning,
                 QStringLiteral("running (process %1) and not told to ignore this device; it "
                                "may open it to look for a modem when it appears. Give the "
                                "adapter a udev rule with ENV{ID_MM_DEVICE_IGNORE}=\"1\", or "
                                "sudo systemctl disable --now ModemManager")
                     .arg(mm.front())});
    }

    // brltty takes USB serial adapters that look like Braille displays
    // (CH340, CP210x): the adapter then gets no ttyUSB at all.
    const std::vector<int> brl = ProcessesNamed("brltty", proc);
    const QString removeBrltty =
        QStringLiteral("sudo apt remove brltty, unless you use a Braille display");
    if (brl.empty()) {
        list.push_back({"brltty", Verdict::Ok, QStringLiteral("not running")});
    } else {
        // Only the first brltty process is inspected. An empty list of open files is read as
        // unreadable, not as holding nothing.
        const std::vector<std::string> files = OpenFiles(brl.front(), proc);
        QStringList usbHeld;
        for (const std::string& f : files)
            if (f.rfind("/dev/bus/usb/", 0) == 0) usbHeld << text(f);
        const QString adapter = usb.isEmpty() ? QString() : usbNode(usb);
        // The branches run in order: unreadable is a warning; holding this adapter's node is a
        // problem; with the device missing, holding any USB node is a problem, since it may be
        // what took the adapter; anything else is Ok.
        if (files.empty())
            list.push_back({"brltty", Verdict::Warning,
                            QStringLiteral("running (process %1); what it holds cannot be read. "
                                           "It may take a USB serial adapter: %2")
                                .arg(brl.front())
                                .arg(removeBrltty)});
        else if (!adapter.isEmpty() && usbHeld.contains(adapter))
            list.push_back({"brltty", Verdict::Problem,
                            QStringLiteral("brltty (process %1) has taken the adapter (%2): %3")
                                .arg(brl.front())
                                .arg(adapter, removeBrltty)});
        else if (!exists && !usbHeld.isEmpty())
            list.push_back({"brltty", Verdict::Problem,
                            QStringLiteral("brltty (process %1) holds %2; an adapter it takes "
                                           "gets no device: %3")
                                .arg(brl.front())
                                .arg(usbHeld.join(QStringLiteral(", ")), removeBrltty)});
        else
            list.push_back(
                {"brltty", Verdict::Ok, QStringLiteral("running, does not hold the adapter")});
    }

    // Held by.
    if (!exists) {
        list.push_back({"held by", Verdict::NotChecked, notThere});
    } else {
        // Resolved through the lock files and process list under roots.
        const PortHolder holder = FindPortHolder(device, lockRoots(roots));
        if (holder.pid <= 0)
            // Another user's open files are hidden from all but root.
            list.push_back({"held by", Verdict::Ok,
                            ::geteuid() == 0
                                ? QStringLiteral("nobody: no lock, no process has it open")
                                : QStringLiteral("nobody: no lock, and none of your processes has "
                                                 "it open")});
        else if (holder.pid == static_cast<int>(::getpid()))
            list.push_back({"held by", Verdict::Ok,
                            QStringLiteral("this program (process %1)").arg(holder.pid)});
        else if (holder.locked)
            list.push_back(
                {"held by", Verdict::Problem,
                 QStringLiteral("%1 (process %2)").arg(programText(holder)).arg(holder.pid)});
        else
            list.push_back({"held by", Verdict::Warning,
                            QStringLiteral("open in %1 (process %2) without a lock; it may take "
                                           "bytes meant for this program")
                                .arg(programText(holder))
                                .arg(holder.pid)});
    }
    return list;
}

PortDoctor::Check PortDoctor::radioCheck(bool tried, bool heard) {
    // Without tried, heard is ignored.
    if (!tried)
        return {"radio heard", Verdict::NotChecked,
                QStringLiteral("not tried: the port is not open")};
    if (heard)
        return {"radio heard", Verdict::Ok,
                QStringLiteral("a status broadcast came within %1 s").arg(HearSeconds)};
    return {"radio heard", Verdict::Problem,
            QStringLiteral("no status broadcast within %1 s: is the radio switched on and "
                           "connected to its RS232 port 1?")
                .arg(HearSeconds)};
}

PortDoctor::Check PortDoctor::listenForRadio(Program& program) const {
    // The port is configured before its name is read, so the check uses the device Comm1 would
    // use.
    program.ConfigureComm1();
    const std::string& name = program.comm.DeviceName();
    const std::string device = program.comm.resolveDevice(name);
    try {
        program.comm.Open();
    } catch (const ECommError& e) {
        // Always passed named=true. If openFailure has nothing to add, the exception's own text is
        // used.
        QString why = openFailure(PortText(name, device), device, e.ErrorCode(), true);
        if (why.isEmpty()) why = QString::fromLocal8Bit(e.what()).trimmed();
        return {"radio heard", Verdict::NotChecked, QStringLiteral("not tried: ") + why};
    }
    DeviceLink& link = program.link;
    link.setPortAvailable(true);
    link.setOffline();
    // The pump blocks until the next event: the broadcast's bytes, or this
    // timer at the end (its own flag: a coarse timer may fire a little early).
    bool over = false;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, [&over] { over = true; });
    end.start(HearSeconds * 1000);
    while (link.onlineCounter() == 0 && !over) link.pump();
    const bool heard = link.onlineCounter() > 0;
    // The port is closed, and marked unavailable again, whether or not the radio was heard.
    program.comm.Close();
    link.setPortAvailable(false);
    return radioCheck(true, heard);
}

bool PortDoctor::allClear(const std::vector<Check>& checks) {
    // Any problem fails at once. Otherwise the result is the verdict of the last "radio heard"
    // check, so a list without one, such as checks() alone, is never all clear.
    bool heard = false;
    for (const Check& c : checks) {
        if (c.verdict == Verdict::Problem) return false;
        if (c.title == QLatin1String("radio heard")) heard = c.verdict == Verdict::Ok;
    }
    return heard;
}

QString PortDoctor::lineText(const Check& check) {
    // All four marks are six characters wide, so the titles line up when printed.
    const char* mark = "[ ok ]";
    if (check.verdict == Verdict::Warning) mark = "[warn]";
    if (check.verdict == Verdict::Problem) mark = "[FAIL]";
    if (check.verdict == Verdict::NotChecked) mark = "[ -- ]";
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(mark), check.title, check.text);
}

} // namespace corbel
