#pragma once

// A /sys, /dev, /proc, /etc and /run of a laptop with an FTDI adapter
// (by-id link), an Arduino on ttyACM0 without one, one built-in UART
// (ttyS0) and the kernel's empty ttyS1. The adapter's node may point at a
// real line (a pseudo-terminal), so that it is a character device.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "core/portdoctor.h"

namespace corbel::test {

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

inline void makeLink(const QString& target, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(QFile::link(target, path));
}

struct FakeMachine {
    QTemporaryDir root;
    QString sys() const { return root.path() + "/sys"; }
    QString dev() const { return root.path() + "/dev"; }
    QString proc() const { return root.path() + "/proc"; }
    QString etc() const { return root.path() + "/etc"; }
    QString run() const { return root.path() + "/run"; }
    QString lock() const { return root.path() + "/lock"; }
    QString byId() const {
        return dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    }
    QString unplugged() const { return dev() + "/serial/by-id/usb-Prolific_unplugged-if00-port0"; }
    // The adapter's USB device in sysfs (bus 1, device 4).
    QString usb() const { return sys() + "/devices/pci0000:00/usb1/1-1"; }

    explicit FakeMachine(const QString& adapterLine = QString()) {
        writeFile(usb() + "/idVendor", "0403\n");
        writeFile(usb() + "/idProduct", "6001\n");
        writeFile(usb() + "/manufacturer", "FTDI\n");
        writeFile(usb() + "/product", "FT232R USB UART\n");
        writeFile(usb() + "/busnum", "1\n");
        writeFile(usb() + "/devnum", "4\n");
        tty("ttyUSB0", usb() + "/1-1:1.0/ttyUSB0");
        QDir().mkpath(sys() + "/bus/usb-serial/drivers/ftdi_sio");
        makeLink(sys() + "/bus/usb-serial/drivers/ftdi_sio", usb() + "/1-1:1.0/ttyUSB0/driver");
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
            makeLink(adapterLine, dev() + "/ttyUSB0");
        makeLink("../../ttyUSB0", byId());
        makeLink("../../ttyUSB9", unplugged());
        QDir().mkpath(proc());
        QDir().mkpath(lock());
        QDir().mkpath(run());
        writeFile(etc() + "/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                                     "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
        groupFile(20, "");
    }
    // sysfs: class/tty/<name> with a device link to portDevice.
    void tty(const QString& name, const QString& portDevice, const QByteArray& type = {},
             bool node = true) {
        const QString dir = portDevice + "/tty/" + name;
        QVERIFY(QDir().mkpath(dir));
        makeLink(portDevice, dir + "/device");
        if (!type.isNull()) writeFile(dir + "/type", type);
        makeLink(dir, sys() + "/class/tty/" + name);
        if (node && name != "ttyUSB0") writeFile(dev() + '/' + name, "");
    }
    // /etc/group with the serial group numbered gid and these members.
    void groupFile(unsigned gid, const QByteArray& members) {
        writeFile(etc() + "/group", "root:x:0:\n"
                                    "dialout:x:" +
                                        QByteArray::number(gid) + ":" + members +
                                        "\nalice:x:1000:\n");
    }
    // A process in /proc: its name and the files it has open.
    void process(int pid, const QByteArray& name, const QStringList& open = {}) {
        const QString dir = proc() + '/' + QString::number(pid);
        writeFile(dir + "/comm", name + '\n');
        writeFile(dir + "/cmdline", "/usr/sbin/" + name + '\0');
        QDir().mkpath(dir + "/fd");
        for (int i = 0; i < open.size(); ++i)
            makeLink(open[i], dir + "/fd/" + QString::number(i + 3));
    }
    // A doctor that looks at this machine only, for user alice.
    PortDoctor doctor(const std::vector<unsigned>& loginGroups = {1000}) const {
        PortDoctor d;
        d.roots.dev = dev();
        d.roots.sys = sys();
        d.roots.proc = proc();
        d.roots.etc = etc();
        d.roots.run = run();
        d.roots.lockDirs = {lock()};
        d.user = QStringLiteral("alice");
        d.loginGroups = loginGroups;
        return d;
    }
};

} // namespace corbel::test
