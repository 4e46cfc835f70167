// Exclusive use of the port and the port doctor: lock files of other
// programs, the holder named by /proc, the doctor's checks on a tree of
// its own and on a pseudo-terminal, and listening for the radio.

#include <csignal>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include "core/portdoctor.h"
#include "core/program.h"
#include "link/comm.h"
#include "link/portlock.h"
#include "sim/host.h"
#include "tests/support/fakemachine.h"

using namespace corbel;
using namespace corbel::test;

namespace {

// A pseudo-terminal whose far end nobody reads: a serial line to open.
struct Line {
    // The descriptor is opened while the object is built, before the constructor body runs. A
    // negative value means no pseudo-terminal, and path then stays empty, which the tests check
    // before use.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string path;
    Line() {
        // The far end can only be opened once grantpt and unlockpt have both succeeded; ptsname
        // then gives its name, such as /dev/pts/3.
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            path = ::ptsname(master);
    }
    // Only a descriptor that was actually opened is closed.
    ~Line() {
        if (master >= 0) ::close(master);
    }
    QString text() const { return QString::fromStdString(path); }
};

// Another program, named "corbel-cli": it holds the line (locked, or only
// open) or nothing at all, until it is ended.
class OtherProgram {
  public:
    // Nothing opens no line; Locked opens it and takes an exclusive flock; OpenOnly opens it and
    // takes no lock.
    enum Hold { Nothing, Locked, OpenOnly };
    // The child sets its name, takes its hold, writes one byte into the pipe and then sleeps. The
    // parent blocks on that byte, so once the constructor returns the hold is already in place.
    OtherProgram(const std::string& line, Hold hold) {
        int ready[2];
        // If the pipe cannot be made, no child is started and pid_ stays -1.
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, "corbel-cli");
            if (hold != Nothing) {
                // O_NONBLOCK keeps the open of a terminal from waiting.
                const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                // LOCK_NB makes a conflicting lock fail at once rather than wait. Any failure ends
                // the child without writing the ready byte.
                if (fd < 0 || (hold == Locked && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
            }
            (void)!::write(ready[1], "r", 1);
            // The child keeps its descriptor, and any lock, until the destructor kills it.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        // The parent closed its own write end first, so a child that exited without writing gives
        // end of file (0 bytes) here, not a hang. Either that or a failed fork leaves pid_ at -1.
        if (pid_ < 0 || ::read(ready[0], &c, 1) != 1) pid_ = -1;
        ::close(ready[0]);
    }
    // Killing the child releases its hold on the line, and waitpid reaps it so no zombie is left.
    ~OtherProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Returns -1 when the other program never got ready.
    int pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The number of a process that has ended.
int endedProcess() {
    // The child exits at once and is reaped, so the returned number names no running process.
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Writes the number right-justified in ten columns and ends it with a newline. For example, 4321
// becomes six spaces, then 4321, then a newline, 11 bytes in all.
QByteArray lockText(int pid) {
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// If Open throws ECommError, this returns its message and error code. On success it returns an
// empty string and code 0. Any other exception passes through to the caller.
std::string lineOpenFailure(TComm& comm, const std::string& line, int* code) {
    comm.setDeviceName(line);
    try {
        comm.Open();
    } catch (const ECommError& e) {
        *code = e.ErrorCode();
        return e.what();
    }
    *code = 0;
    return {};
}

} // namespace

class TestPortDoctor : public QObject {
    Q_OBJECT
  private slots:
    void lockFile_data();
    void lockFile();
    void holderFound_data();
    void holderFound();
    void checks_data();
    void checks();
    void radioHeard_data();
    void radioHeard();
};

// A lock file of a live process keeps the port closed and names that
// process; one of a process that has ended, of this process, or without
// a number counts for nothing.
void TestPortDoctor::lockFile_data() {
    QTest::addColumn<QString>("content"); // "live", "ended", "self", "garbage", "binary"
    QTest::addColumn<int>("dir");         // which of the two lock folders
    // refused: whether opening the line must fail with EBUSY.
    QTest::addColumn<bool>("refused");
    QTest::newRow("live process") << "live" << 0 << true;
    QTest::newRow("live process, in the second folder") << "live" << 1 << true;
    // The pid goes in as its four raw bytes in the host's byte order, not as text.
    QTest::newRow("live process, number as 4 bytes") << "binary" << 0 << true;
    QTest::newRow("stale: its process has ended") << "ended" << 0 << false;
    QTest::newRow("this process") << "self" << 1 << false;
    QTest::newRow("no number") << "garbage" << 0 << false;
}

void TestPortDoctor::lockFile() {
    QFETCH(QString, content);
    QFETCH(int, dir);
    QFETCH(bool, refused);
    Line line;
    QVERIFY(!line.path.empty());
    // A live process that holds nothing, so only the lock file can make the port busy.
    OtherProgram other(line.path, OtherProgram::Nothing);
    QVERIFY(other.pid() > 0);
    FakeMachine m;
    // The machine's own lock folder and a second folder; both are handed to TComm and to the
    // doctor.
    const QStringList dirs = {m.lock(), m.root.path() + "/run-lock"};
    QVERIFY(QDir().mkpath(dirs[1]));

    // Rows that set no other content keep this text, which has no number.
    QByteArray text = "garbage\n";
    if (content == "live") text = lockText(other.pid());
    if (content == "ended") text = lockText(endedProcess());
    if (content == "self") text = lockText(int(::getpid()));
    if (content == "binary") {
        const int pid = other.pid();
        text = QByteArray(reinterpret_cast<const char*>(&pid), 4);
    }
    const QString name = QString::fromStdString(LockFileName(line.path));
    // The lock name drops the leading "/dev/" (five characters) and turns each remaining slash
    // into an underscore.
    QCOMPARE(name, "LCK.." + line.text().mid(5).replace('/', '_')); // LCK..pts_3
    writeFile(dirs[dir] + '/' + name, text);

    TComm comm;
    // Both folders are searched, so a lock in either one counts.
    comm.lockRoots.lockDirs = {dirs[0].toStdString(), dirs[1].toStdString()};
    int code = -1;
    const std::string error = lineOpenFailure(comm, line.path, &code);
    QCOMPARE(comm.isOpen(), !refused);
    // Rows where the open succeeds end here.
    if (!refused) return;
    QCOMPARE(code, EBUSY);
    QCOMPARE(QString::fromStdString(error),
             QString("Error accessing specified device (Error: %1) ").arg(EBUSY));
    SystemRoots roots;
    roots.lockDirs = dirs;
    // The doctor is given the same lock folders, so it finds the holder through the lock file and
    // names both the program and its process.
    QCOMPARE(PortDoctor(roots).openFailure("COM1 (" + line.text() + ")", line.path, code, true),
             QString("COM1 (%1) is in use by corbel-cli (process %2).")
                 .arg(line.text())
                 .arg(other.pid()));
}

// The second opener is refused; the holder is found through /proc
// whether it locked the line or only has it open.
void TestPortDoctor::holderFound_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("locked (flock)") << true;
    QTest::newRow("only open") << false;
}

void TestPortDoctor::holderFound() {
    QFETCH(bool, locked);
    Line line;
    // The other program's name, "corbel-cli", comes from its prctl call.
    OtherProgram other(line.path, locked ? OtherProgram::Locked : OtherProgram::OpenOnly);
    QVERIFY(other.pid() > 0);
    // FindPortHolder must report the holder's process, its name and whether it has a lock.
    const PortHolder holder = FindPortHolder(line.path);
    QCOMPARE(holder.pid, other.pid());
    QCOMPARE(QString::fromStdString(holder.program), QString("corbel-cli"));
    QCOMPARE(holder.locked, locked);
    // Only the locked case goes on to try a second open.
    if (!locked) return;

    TComm second;
    int code = 0;
    lineOpenFailure(second, line.path, &code);
    QVERIFY(!second.isOpen());
    // A conflicting flock can be reported as either of these codes, so both are accepted. The
    // actual code is printed if neither matches.
    QVERIFY2(code == EWOULDBLOCK || code == EBUSY, qPrintable(QString::number(code)));
    // With a default PortDoctor, the display name is simply the line's path.
    QCOMPARE(PortDoctor().openFailure(line.text(), line.path, code, true),
             QString("%1 is in use by corbel-cli (process %2).").arg(line.text()).arg(other.pid()));
}

// Each check on a machine of its own; the line behind the adapter's node
// is a pseudo-terminal, so it is a character device.
void TestPortDoctor::checks_data() {
    QTest::addColumn<QString>("device"); // "adapter", "unplugged", "ttyS1"
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("verdict");
    // %dev, %line and %etc are replaced in checks() with the fake machine's paths and the line's
    // name.
    QTest::addColumn<QString>("text"); // %dev: the tree's /dev, %line: the line
    using V = PortDoctor::Verdict;
    // This list is the tail of the expected text in the unplugged-adapter row.
    const QString present = "Serial devices present: %dev/ttyACM0 (USB 2341:0043), %dev/ttyS0 "
                            "(Built-in serial port), %dev/ttyUSB0 (FTDI FT232R USB UART).";
    QTest::newRow("adapter present") << "adapter"
                                     << ""
                                     << "device present" << int(V::Ok)
                                     << "%dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-"
                                        "if00-port0 (%line)";
    QTest::newRow("adapter's driver")
        << "adapter"
        << ""
        << "driver" << int(V::Ok) << "ftdi_sio (FTDI FT232R USB UART)";
    QTest::newRow("in the group, this login too")
        << "adapter"
        << "member"
        << "group membership" << int(V::Ok) << "alice is in the group \"dialout\"";
    QTest::newRow("added to the group, not logged in again")
        << "adapter"
        << "added"
        << "group membership" << int(V::Warning)
        << "alice is in the group \"dialout\" in %etc/group, but this login does not have it "
           "yet: log out and in again";
    QTest::newRow("ModemManager not running") << "adapter"
                                              << ""
                                              << "ModemManager" << int(V::Ok) << "not running";
    QTest::newRow("ModemManager running, not told to ignore")
        << "adapter"
        << "modemmanager"
        << "ModemManager" << int(V::Warning)
        << "running (process 321) and not told to ignore this device; it may open it to look "
           "for a modem when it appears. Give the adapter a udev rule with "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\", or sudo systemctl disable --now ModemManager";
    QTest::newRow("ModemManager told to ignore")
        << "adapter"
        << "modemmanager,ignored"
        << "ModemManager" << int(V::Ok) << "running, told to ignore this device";
    QTest::newRow("brltty holds the adapter")
        << "adapter"
        << "brltty"
        << "brltty" << int(V::Problem)
        << "brltty (process 654) has taken the adapter (/dev/bus/usb/001/004): sudo apt remove "
           "brltty, unless you use a Braille display";
    QTest::newRow("brltty holds another USB device")
        << "adapter"
        << "brltty-other"
        << "brltty" << int(V::Ok) << "running, does not hold the adapter";
    QTest::newRow("brltty holds a USB device, no adapter")
        << "unplugged"
        << "brltty"
        << "brltty" << int(V::Problem)
        << "brltty (process 654) holds /dev/bus/usb/001/004; an adapter it takes gets no "
           "device: sudo apt remove brltty, unless you use a Braille display";
    // The expected text depends on whether the test runs with effective uid 0.
    QTest::newRow("held by nobody")
        << "adapter"
        << ""
        << "held by" << int(V::Ok)
        << QString(::geteuid() == 0 ? "nobody: no lock, no process has it open"
                                    : "nobody: no lock, and none of your processes has it open");
    QTest::newRow("held through a lock file")
        << "adapter"
        << "lockfile"
        << "held by" << int(V::Problem) << "corbel-cli (process 4321)";
    QTest::newRow("open in another program without a lock")
        << "adapter"
        << "openonly"
        << "held by" << int(V::Warning)
        << "open in minicom (process 777) without a lock; it may take bytes meant for this "
           "program";
    QTest::newRow("unplugged adapter") << "unplugged"
                                       << ""
                                       << "device present" << int(V::Problem)
                                       << "no device %dev/serial/by-id/usb-Prolific_unplugged-"
                                          "if00-port0; is the adapter plugged in? " +
                                              present;
    QTest::newRow("unplugged adapter: its driver not checked")
        << "unplugged"
        << ""
        << "driver" << int(V::NotChecked) << "no device";
    QTest::newRow("kernel's port without a UART")
        << "ttyS1"
        << ""
        << "driver" << int(V::Problem)
        << "unknown: no UART at this port; the kernel makes ttyS0 to ttyS31 whether or not one "
           "is there";
    QTest::newRow("not a device") << "ttyS1"
                                  << ""
                                  << "device present" << int(V::Problem)
                                  << "%dev/ttyS1 is not a serial port (not a device)";
}

void TestPortDoctor::checks() {
    QFETCH(QString, device);
    QFETCH(QString, setup);
    QFETCH(QString, check);
    QFETCH(int, verdict);
    QFETCH(QString, text);
    Line line;
    QVERIFY(!line.path.empty());
    // The fake machine's tree is built around the real pseudo-terminal path.
    FakeMachine m(line.text());
    struct stat st {};
    QCOMPARE(::stat(line.path.c_str(), &st), 0);
    // The group file uses the line's own group, or 20 when that group is 0.
    const unsigned gid = st.st_gid != 0 ? st.st_gid : 20;
    // setup is a comma-separated list of flags; for example, "modemmanager,ignored" sets up both.
    const QStringList parts = setup.split(',');
    // "added" lists alice in the group file but, unlike "member", leaves the group out of the
    // login below. That mismatch is what the Warning row checks.
    m.groupFile(gid, parts.contains("member") || parts.contains("added") ? "bob,alice" : "bob");
    if (parts.contains("modemmanager")) m.process(321, "ModemManager");
    // The udev record is named after the line's character-device numbers, c<major>:<minor>.
    if (parts.contains("ignored"))
        writeFile(m.run() +
                      QString("/udev/data/c%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)),
                  "E:ID_VENDOR=FTDI\nE:ID_MM_DEVICE_IGNORE=1\n");
    // "brltty" gives the process /dev/bus/usb/001/004, which the adapter row's text names;
    // "brltty-other" gives it a different USB device.
    if (parts.contains("brltty")) m.process(654, "brltty", {"/dev/null", "/dev/bus/usb/001/004"});
    if (parts.contains("brltty-other")) m.process(654, "brltty", {"/dev/bus/usb/001/009"});
    if (parts.contains("openonly")) m.process(777, "minicom", {line.text()});
    // The lock file names a fake process 4321 that the fake machine lists as corbel-cli.
    if (parts.contains("lockfile")) {
        m.process(4321, "corbel-cli");
        writeFile(m.lock() + '/' + QString::fromStdString(LockFileName(line.path)), lockText(4321));
    }
    // Every login has group 1000; only "member" adds the line's group.
    const std::vector<unsigned> login =
        parts.contains("member") ? std::vector<unsigned>{1000, gid} : std::vector<unsigned>{1000};
    const PortDoctor doctor = m.doctor(login);
    const QString path = device == "adapter"     ? m.byId()
                         : device == "unplugged" ? m.unplugged()
                                                 : m.dev() + "/ttyS1";
    const std::vector<PortDoctor::Check> checks = doctor.checks(path.toStdString());
    QStringList titles;
    for (const auto& c : checks) titles << c.title;
    // Every case must produce these seven checks, in this order, whatever its verdicts.
    QCOMPARE(titles, (QStringList{"device present", "driver", "readable and writable",
                                  "group membership", "ModemManager", "brltty", "held by"}));
    // The title list was already compared, so the wanted check is always found.
    const auto found = std::find_if(checks.begin(), checks.end(),
                                    [&](const PortDoctor::Check& c) { return c.title == check; });
    text.replace("%dev", m.dev()).replace("%line", line.text()).replace("%etc", m.etc());
    QCOMPARE(found->text, text);
    QCOMPARE(int(found->verdict), verdict);
}

// The last check listens on the line for a status broadcast; a port held
// by another program is not tried and says by whom.
void TestPortDoctor::radioHeard_data() {
    QTest::addColumn<QString>("radio"); // "broadcasting", "silent", "held"
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("text");
    using V = PortDoctor::Verdict;
    QTest::newRow("broadcasting radio")
        << "broadcasting" << int(V::Ok) << "a status broadcast came within 2 s";
    QTest::newRow("silent radio") << "silent" << int(V::Problem)
                                  << "no status broadcast within 2 s: is the radio switched on "
                                     "and connected to its RS232 port 1?";
    QTest::newRow("port held by another program")
        << "held" << int(V::NotChecked)
        << "not tried: COM2 (%line) is in use by corbel-cli "
           "(process %pid).";
}

void TestPortDoctor::radioHeard() {
    QFETCH(QString, radio);
    QFETCH(int, verdict);
    QFETCH(QString, text);
    sim::HostConfig config;
    // baud 0 and broadcastMs set the simulator up. Only the broadcasting radio gets a nonzero
    // broadcast period, 100 ms.
    config.baud = 0;
    config.broadcastMs = radio == "broadcasting" ? 100 : 0;
    sim::SimHost sim(config);
    const std::string line = sim.start();
    std::unique_ptr<OtherProgram> other;
    // The held case puts a locked holder on the line before the doctor listens.
    if (radio == "held") other = std::make_unique<OtherProgram>(line, OtherProgram::Locked);

    Program program;
    // Mapping COM2 to the line is what gives "COM2 (line)" in the held row's text.
    program.comm.setDeviceMap({{"COM2", line}});
    program.comm.setDeviceName("COM2");
    const PortDoctor::Check c = PortDoctor().listenForRadio(program);
    QCOMPARE(c.title, QString("radio heard"));
    // %pid becomes 0 in rows that have no other program.
    text.replace("%line", QString::fromStdString(line))
        .replace("%pid", QString::number(other ? other->pid() : 0));
    QCOMPARE(c.text, text);
    QCOMPARE(int(c.verdict), verdict);
    // In every row the port is left closed after listening.
    QVERIFY(!program.comm.isOpen());
    // Of the three rows, only a heard broadcast gives allClear.
    QCOMPARE(PortDoctor::allClear({c}), radio == "broadcasting");
}

// The tests run without a GUI application.
QTEST_GUILESS_MAIN(TestPortDoctor)
#include "tst_portdoctor.moc"
