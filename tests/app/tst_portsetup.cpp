#include <QtTest>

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

using namespace corbel;

namespace {

const QString SpecText = "The selected port COM%1 is not available, please choose another if "
                         "possible or free this port if it is in use by another application.";

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
void link(const QString& target, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(QFile::link(target, path));
}

// A /sys and /dev of a laptop with an FTDI adapter (by-id link), an
// Arduino on ttyACM0 without one, one built-in UART (ttyS0) and the
// kernel's empty ttyS1. The adapter's node may point at a real line.
struct FakeMachine {
    QTemporaryDir root;
    QString sys() const { return root.path() + "/sys"; }
    QString dev() const { return root.path() + "/dev"; }
    QString byId() const {
        return dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    }

    explicit FakeMachine(const QString& adapterLine = QString()) {
        const QString usb = sys() + "/devices/pci0000:00/usb1/1-1";
        writeFile(usb + "/idVendor", "0403\n");
        writeFile(usb + "/idProduct", "6001\n");
        writeFile(usb + "/manufacturer", "FTDI\n");
        writeFile(usb + "/product", "FT232R USB UART\n");
        tty("ttyUSB0", usb + "/1-1:1.0/ttyUSB0");
        const QString acm = sys() + "/devices/pci0000:00/usb1/1-2";
        writeFile(acm + "/idVendor", "2341\n");
        writeFile(acm + "/idProduct", "0043\n");
        tty("ttyACM0", acm + "/1-2:1.0");
        const QString uarts = sys() + "/devices/platform/serial8250";
        tty("ttyS0", uarts, "4\n");
        tty("ttyS1", uarts, "0\n");
        tty("ttyS2", uarts, "4\n", false);        // no node in /dev
        QDir().mkpath(sys() + "/class/tty/tty0"); // a console: no device link

        if (adapterLine.isEmpty())
            writeFile(dev() + "/ttyUSB0", "");
        else
            link(adapterLine, dev() + "/ttyUSB0");
        link("../../ttyUSB0", byId());
        link("../../ttyUSB9", dev() + "/serial/by-id/usb-Prolific_unplugged-if00-port0");
    }
    // sysfs: class/tty/<name> with a device link to portDevice.
    void tty(const QString& name, const QString& portDevice, const QByteArray& type = {},
             bool node = true) {
        const QString dir = portDevice + "/tty/" + name;
        QVERIFY(QDir().mkpath(dir));
        link(portDevice, dir + "/device");
        if (!type.isNull()) writeFile(dir + "/type", type);
        link(dir, sys() + "/class/tty/" + name);
        if (node && name != "ttyUSB0") writeFile(dev() + '/' + name, "");
    }
};

// Drops root's power to ignore file modes on this thread.
struct NoFileModeOverride {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    NoFileModeOverride() {
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct less[2] = {saved[0], saved[1]};
        less[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &header, less);
    }
    ~NoFileModeOverride() { syscall(SYS_capset, &header, saved); }
};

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
};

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
    QCOMPARE(DeviceListText(found[2]), m.dev() + "/ttyUSB0  FTDI FT232R USB UART");
}

void TestPortSetup::failureText_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("second");
    const QString noPermission =
        "You have no permission to open %1. To use serial ports, join the group \"dialout\" "
        "(sudo adduser %2 dialout), then log out and in again.";
    QTest::newRow("busy: the message alone") << EBUSY << true << "";
    QTest::newRow("missing COMn device: the message alone") << ENOENT << false << "";
    QTest::newRow("missing named device")
        << ENOENT << true << "There is no device %1; is the adapter plugged in?";
    QTest::newRow("no permission") << EACCES << false << noPermission;
    QTest::newRow("not permitted") << EPERM << true << noPermission;
}

void TestPortSetup::failureText() {
    QFETCH(int, error);
    QFETCH(bool, named);
    QFETCH(QString, second);
    const QString device = "/dev/no-such-corbel-line"; // no file: group "dialout"
    QString expected = SpecText.arg(3);
    if (!second.isEmpty()) expected += "\n\n" + QString(second).replace("%1", device);
    const QString text = PortOpenFailureText(3, device.toStdString(), error, named);
    if (error == EACCES || error == EPERM) {
        // The user's name as the system knows it, whatever $USER says.
        QVERIFY2(text.startsWith(expected.section("(sudo adduser ", 0, 0)), qPrintable(text));
        QVERIFY(text.endsWith(" dialout), then log out and in again."));
    } else {
        QCOMPARE(text, expected);
    }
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
        f.write("[Ports]\nCOM1=" + unplugged.toUtf8() + "\nCOM3=/dev/null\n[Setup]\nCommsPort=0\n");
    }
    Program program;
    QStringList messages;
    program.executableDirectory = dir.path() + '/';
    program.showMessage = [&](const QString& t) { messages << t; };
    program.commandLinePorts["COM5"] = line.toStdString(); // for this run only
    auto windows = CreateWindows(program);

    // One message, the port stays closed and the program offline.
    QCOMPARE(messages, QStringList{SpecText.arg(1) + "\n\nThere is no device " + unplugged +
                                   "; is the adapter plugged in?"});
    QCOMPARE(windows->mainWindow->Label2->text(), QString("Device Offline"));
    QVERIFY(!program.comm.isOpen());

    TForm15& d = windows->portSetup();
    d.sysRoot = m.sys();
    d.devRoot = m.dev();
    d.show();
    QCOMPARE(d.DeviceLabels[0]->toolTip(), unplugged + " (missing)");
    QCOMPARE(d.DeviceLabels[2]->toolTip(), QString("/dev/null"));
    QCOMPARE(d.DeviceLabels[4]->toolTip(), line);
    QCOMPARE(d.DeviceList->count(), 3);
    QVERIFY(!d.UseDevice1->isEnabled());
    QVERIFY2(messages.size() == 1,
             qPrintable(messages.join(" | "))); // showing the dialog opens nothing

    d.DeviceList->setCurrentRow(2); // the FTDI adapter
    QVERIFY(d.UseDevice1->isEnabled());
    d.UseDevice1->click();
    QVERIFY2(messages.size() == 1, qPrintable(messages.join(" | ")));
    QVERIFY(program.comm.isOpen());
    QVERIFY(program.link.portAvailable());
    QCOMPARE(QString::fromStdString(program.comm.resolveDevice("COM1")), m.byId());
    QCOMPARE(d.DeviceLabels[0]->toolTip(), m.byId());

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
    if (::geteuid() == 0) QVERIFY(::chown(line.c_str(), 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(line.c_str(), 0) == 0);

    Program program;
    QStringList messages;
    program.showMessage = [&](const QString& t) { messages << t; };
    program.comm.setDeviceMap({{"COM2", line}});
    {
        NoFileModeOverride asUser;
        QVERIFY(!OpenCommPort(program, 2));
    }
    QVERIFY(!program.link.portAvailable());
    QVERIFY2(messages.size() == 1, qPrintable(messages.join(" | ")));
    QVERIFY(messages[0].startsWith(SpecText.arg(2) + "\n\nYou have no permission to open " +
                                   QString::fromStdString(line) + "."));
    const QString group = ::geteuid() == 0 ? "dialout" : QString();
    QVERIFY2(messages[0].contains("join the group \"" + SerialGroup(line) + "\""),
             qPrintable(messages[0]));
    if (!group.isEmpty()) QCOMPARE(SerialGroup(line), group);
}

QTEST_MAIN(TestPortSetup)
#include "tst_portsetup.moc"
