/*
 * Tests the serial port setup: the scan of serial devices, the message shown when a COM port fails
 * to open, a start with a missing device followed by a pick in the setup dialog, the group named
 * when permission is refused, and the checks the dialog lists for a device. Each test builds a
 * FakeMachine, whose dev, sys and by-id paths and port doctor feed the code under test, and most
 * also start a sim::SimHost whose line is opened as a real port. Program's showMessage callback
 * collects every message, so the tests can check both the text and how many messages appeared.
 */
#include <QtTest>

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/mainwindow.h"
#include "app/portsetup.h"
#include "app/startup.h"
#include "core/inifile.h"
#include "core/program.h"
#include "core/serialdevices.h"
#include "sim/host.h"
#include "tests/support/fakemachine.h"

using namespace corbel;
using corbel::test::FakeMachine;
using corbel::test::writeFile;

namespace {

// First paragraph of every port failure message, with %1 the COM number; failureText appends the
// second paragraph after a blank line.
const QString SpecText = "The selected port COM%1 is not available, please choose another if "
                         "possible or free this port if it is in use by another application.";

// Drops root's power to ignore file modes on this thread.
struct NoFileModeOverride {
    // Version 3 takes two data words (64 capability bits), hence saved[2]; pid 0 targets the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    // Reads the current sets and clears the three bits in the effective set of word 0 only, since
    // their numbers are below 32. The permitted set is left as it was, so the destructor can raise
    // them again.
    NoFileModeOverride() {
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct less[2] = {saved[0], saved[1]};
        less[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &header, less);
    }
    // Puts the saved sets back once the block that needs the refusal ends.
    ~NoFileModeOverride() { syscall(SYS_capset, &header, saved); }
};

// Both fields are zero; checksOfTheSelectedDevice sets broadcastMs to 100 instead when a status
// broadcast has to be heard.
sim::HostConfig quietSim() {
    sim::HostConfig c;
    c.baud = 0;
    c.broadcastMs = 0;
    return c;
}

} // namespace

class TestPortSetup : public QObject {
    Q_OBJECT
  private slots:
    void scanFindsPresentDevices();
    void failureText_data();
    void failureText();
    void unplugStartsOfflineAndPickMapsTheByIdLink();
    void noPermissionNamesTheGroup();
    void checksOfTheSelectedDevice();
};

// The third device is listed under its by-id link as path and ttyUSB0 as node, while the other two
// use their node as path.
void TestPortSetup::scanFindsPresentDevices() {
    FakeMachine m;
    const auto found = ScanSerialDevices(m.sys(), m.dev());
    QStringList got;
    for (const SerialDevice& d : found) got << d.path + " | " + d.node + " | " + d.description;
    QCOMPARE(got, (QStringList{
                      m.dev() + "/ttyACM0 | " + m.dev() + "/ttyACM0 | USB 2341:0043",
                      m.dev() + "/ttyS0 | " + m.dev() + "/ttyS0 | Built-in serial port",
                      m.byId() + " | " + m.dev() + "/ttyUSB0 | FTDI FT232R USB UART",
                  }));
    // The list text uses the node, not the by-id path, followed by two spaces and the description.
    QCOMPARE(DeviceListText(found[2]), m.dev() + "/ttyUSB0  FTDI FT232R USB UART");
}

// error is the open failure's errno, or -1 for a path that is not a character device. named
// separates a device configured by name from a COMn default. An empty second means the message is
// SpecText alone.
void TestPortSetup::failureText_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QByteArray>("members"); // of the group dialout in /etc/group
    QTest::addColumn<QString>("second");
    const QString present = "Serial devices present: %2/ttyACM0 (USB 2341:0043), %2/ttyS0 "
                            "(Built-in serial port), %2/ttyUSB0 (FTDI FT232R USB UART).";
    // EBUSY and EWOULDBLOCK give the same in-use text, whatever named is.
    QTest::newRow("busy, nobody found")
        << EBUSY << true << QByteArray() << "COM3 (%1) is in use by another program.";
    QTest::newRow("locked, nobody found")
        << EWOULDBLOCK << false << QByteArray() << "COM3 (%1) is in use by another program.";
    QTest::newRow("missing COMn device: the devices present")
        << ENOENT << false << QByteArray() << "There is no device %1. " + present;
    QTest::newRow("missing named device")
        << ENOENT << true << QByteArray()
        << "There is no device %1; is the adapter plugged in? " + present;
    QTest::newRow("no permission, not in the group")
        << EACCES << false << QByteArray("bob")
        << "You have no permission to open %1. To use serial ports, join the group \"dialout\" "
           "(sudo adduser alice dialout), then log out and in again.";
    QTest::newRow("not permitted, not in the group")
        << EPERM << true << QByteArray()
        << "You have no permission to open %1. To use serial ports, join the group \"dialout\" "
           "(sudo adduser alice dialout), then log out and in again.";
    // Once the login name appears in the group's member list, the advice changes from joining the
    // group to logging in again.
    QTest::newRow("no permission, added but not logged in again")
        << EACCES << false << QByteArray("bob,alice")
        << "You have no permission to open %1. You were added to the group \"dialout\", but "
           "this login does not have it yet: log out and in again.";
    QTest::newRow("not a terminal") << ENOTTY << true << QByteArray() << "%1 is not a serial port.";
    QTest::newRow("not a character device")
        << -1 << true << QByteArray() << "%1 is not a serial port.";
    QTest::newRow("unknown error: the message alone") << EINVAL << true << QByteArray() << "";
}

void TestPortSetup::failureText() {
    QFETCH(int, error);
    QFETCH(bool, named);
    QFETCH(QByteArray, members);
    QFETCH(QString, second);
    FakeMachine m;
    m.groupFile(20, members);
    const QString device = m.dev() + "/ttyUSB7"; // no such device
    // The COM number 3 passed to PortOpenFailureText below fills SpecText's %1.
    QString expected = SpecText.arg(3);
    if (!second.isEmpty())
        expected += "\n\n" + QString(second).replace("%1", device).replace("%2", m.dev());
    QCOMPARE(PortOpenFailureText(3, device.toStdString(), error, named, m.doctor()), expected);
}

void TestPortSetup::unplugStartsOfflineAndPickMapsTheByIdLink() {
    sim::SimHost sim(quietSim());
    const QString line = QString::fromStdString(sim.start());
    FakeMachine m(line);
    const QString unplugged = m.dev() + "/serial/by-id/usb-Prolific_unplugged-if00-port0";

    QTemporaryDir dir;
    {
        QFile f(dir.filePath("RADIO.INI"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // CommsPort=0 selects COM1, which is why the expected message below begins with
        // SpecText.arg(1) and names the unplugged link.
        f.write("[Ports]\nCOM1=" + unplugged.toUtf8() + "\nCOM3=/dev/null\n[Setup]\nCommsPort=0\n");
    }
    Program program;
    program.systemRoots = m.doctor().roots;
    QStringList messages;
    program.executableDirectory = dir.path() + '/';
    program.showMessage = [&](const QString& t) { messages << t; };
    // DeviceLabels is indexed by COM number minus one, so this shows up as DeviceLabels[4]; it
    // must not reach RADIO.INI.
    program.commandLinePorts["COM5"] = line.toStdString(); // for this run only
    auto windows = CreateWindows(program);

    // One message, the port stays closed and the program offline.
    QCOMPARE(messages, QStringList{SpecText.arg(1) + "\n\nThere is no device " + unplugged +
                                   "; is the adapter plugged in? Serial devices present: " +
                                   m.dev() + "/ttyACM0 (USB 2341:0043), " + m.dev() +
                                   "/ttyS0 (Built-in serial port), " + m.dev() +
                                   "/ttyUSB0 (FTDI FT232R USB UART)."});
    QCOMPARE(windows->mainWindow->Label2->text(), QString("Device Offline"));
    QVERIFY(!program.comm.isOpen());

    TForm15& d = windows->portSetup();
    d.show();
    // A configured device that is absent gets the " (missing)" suffix in its tooltip.
    QCOMPARE(d.DeviceLabels[0]->toolTip(), unplugged + " (missing)");
    QCOMPARE(d.DeviceLabels[2]->toolTip(), QString("/dev/null"));
    QCOMPARE(d.DeviceLabels[4]->toolTip(), line);
    // The three scanned devices; UseDevice1 stays disabled until a row is selected.
    QCOMPARE(d.DeviceList->count(), 3);
    QVERIFY(!d.UseDevice1->isEnabled());
    QVERIFY2(messages.size() == 1,
             qPrintable(messages.join(" | "))); // showing the dialog opens nothing

    // Row 2 is the by-id link, following the scan order checked in scanFindsPresentDevices.
    d.DeviceList->setCurrentRow(2); // the FTDI adapter
    QVERIFY(d.UseDevice1->isEnabled());
    // The click maps COM1 to the picked link and opens it with no new message, after which the
    // label tooltip follows the new mapping.
    d.UseDevice1->click();
    QVERIFY2(messages.size() == 1, qPrintable(messages.join(" | ")));
    QVERIFY(program.comm.isOpen());
    QVERIFY(program.link.portAvailable());
    QCOMPARE(QString::fromStdString(program.comm.resolveDevice("COM1")), m.byId());
    QCOMPARE(d.DeviceLabels[0]->toolTip(), m.byId());

    // Closing the main window writes RADIO.INI, which also adds an empty FreqFilename key.
    QVERIFY(windows->mainWindow->close());
    QFile ini(dir.filePath("RADIO.INI"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Only the picked key changes: COM3 stays, the command line's COM5 is
    // not written.
    QCOMPARE(ini.readAll(), "[Ports]\nCOM1=" + m.byId().toUtf8() +
                                "\nCOM3=/dev/null\n[Setup]\nCommsPort=0\nFreqFilename=\n");
    windows.reset();
}

void TestPortSetup::noPermissionNamesTheGroup() {
    sim::SimHost sim(quietSim());
    const std::string line = sim.start();
    const group* dialout = ::getgrnam("dialout");
    if (!dialout) QSKIP("no group dialout on this system");
    // Only root can chown; the group change lets serialGroup be checked against "dialout" below.
    if (::geteuid() == 0) QVERIFY(::chown(line.c_str(), 0, dialout->gr_gid) == 0);
    // Mode 0 makes the open fail with EACCES, and for root as well once NoFileModeOverride drops
    // the override.
    QVERIFY(::chmod(line.c_str(), 0) == 0);

    Program program;
    QStringList messages;
    program.showMessage = [&](const QString& t) { messages << t; };
    // Maps COM2 straight to the line, so OpenCommPort with 2 tries that path.
    program.comm.setDeviceMap({{"COM2", line}});
    {
        NoFileModeOverride asUser;
        QVERIFY(!OpenCommPort(program, 2));
    }
    QVERIFY(!program.link.portAvailable());
    QVERIFY2(messages.size() == 1, qPrintable(messages.join(" | ")));
    QVERIFY(messages[0].startsWith(SpecText.arg(2) + "\n\nYou have no permission to open " +
                                   QString::fromStdString(line) + "."));
    // Without root the line keeps its own group, so only the message's mention of the doctor's
    // group is checked.
    const QString group = ::geteuid() == 0 ? "dialout" : QString();
    const QString serialGroup = PortDoctor().serialGroup(line);
    QVERIFY2(messages[0].contains("join the group \"" + serialGroup + "\""),
             qPrintable(messages[0]));
    if (!group.isEmpty()) QCOMPARE(serialGroup, group);
}

// The dialog shows the port doctor's checks for the device selected in
// the list; the port this program has open is heard through the main
// window's online indicator.
void TestPortSetup::checksOfTheSelectedDevice() {
    sim::HostConfig config;
    config.baud = 0;
    // A broadcast every 100 ms lets the "radio heard" check pass within its 2 s window.
    config.broadcastMs = 100;
    sim::SimHost sim(config);
    const QString line = QString::fromStdString(sim.start());
    FakeMachine m(line);
    QTemporaryDir dir;
    Program program;
    program.systemRoots = m.doctor().roots;
    // The real /proc is needed so that the holder check finds this process holding the port.
    program.systemRoots.proc = "/proc"; // where this program is found holding the port
    program.executableDirectory = dir.path() + '/';
    program.showMessage = [](const QString&) {};
    program.commandLinePorts["COM1"] = m.byId().toStdString();
    auto windows = CreateWindows(program);
    QVERIFY(program.comm.isOpen());
    // Waits for the link to count broadcasts, so the port is heard as online before the dialog
    // opens.
    QTRY_VERIFY_WITH_TIMEOUT(program.link.onlineCounter() > 0, 10000);

    TForm15& d = windows->portSetup();
    d.show();
    const auto checks = [&] {
        QStringList texts;
        for (int i = 0; i < d.CheckList->count(); ++i) texts << d.CheckList->item(i)->text();
        return texts;
    };
    // Nothing selected in the list: the selected COM name's device.
    QCOMPARE(d.ChecksGroup->title(), "Checks for " + m.byId());
    QStringList got = checks();
    // Eight checks; only the first, second and last two are compared.
    QCOMPARE(got.size(), 8);
    QCOMPARE(got[0], "device present: " + m.byId() + " (" + line + ")");
    QCOMPARE(got[1], QString("driver: ftdi_sio (FTDI FT232R USB UART)"));
    QCOMPARE(got[6], QString("held by: this program (process %1)").arg(::getpid()));
    QCOMPARE(got[7], QString("radio heard: a status broadcast came within 2 s"));

    // Selecting a row moves the checks to that device, here a path the fake tree does not make a
    // device node.
    d.DeviceList->setCurrentRow(0); // ttyACM0: no device node in this tree
    QCOMPARE(d.ChecksGroup->title(), "Checks for " + m.dev() + "/ttyACM0");
    got = checks();
    QCOMPARE(got[0], "device present: " + m.dev() + "/ttyACM0 is not a serial port (not a device)");
    // The verdict travels with the item under Qt::UserRole, next to its text.
    QCOMPARE(d.CheckList->item(0)->data(Qt::UserRole).toInt(), int(PortDoctor::Verdict::Problem));
    // The radio check only listens on the port that is open, so any other device gets "not tried".
    QCOMPARE(got[7], QString("radio heard: not tried: only the port in use is listened to"));
    windows.reset();
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestPortSetup)
#include "tst_portsetup.moc"
