/*
 * Lists serial devices from a sysfs tree and a /dev tree. ScanSerialDevices first maps the target
 * of each /dev/serial/by-id link to that link. It then walks class/tty, keeping USB ttys (by name
 * or by a by-id link) and ttyS ports whose type is neither empty nor 0. USB entries take their
 * text from UsbDeviceFolder and UsbDescription, which read sysfs attribute files through readLine.
 * The result is sorted by node with numeric collation.
 */
#include "core/serialdevices.h"

#include <algorithm>
#include <map>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corbel {

namespace {

QString readLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    // Only the first line, at most 256 bytes, is read; a missing or unreadable file gives an empty
    // string.
    return QString::fromUtf8(f.readLine(256)).trimmed();
}

bool isUsbName(const QString& name) {
    return name.startsWith("ttyUSB") || name.startsWith("ttyACM");
}

} // namespace

QString UsbDeviceFolder(const QString& ttyDevice, const QString& sysRoot) {
    QString dir = QFileInfo(ttyDevice).canonicalFilePath();
    const QString top = QFileInfo(sysRoot).canonicalFilePath();
    // A tty path that cannot be resolved gives an empty dir and no walk; the climb stops at
    // sysRoot itself, so folders above it are never looked at.
    while (!dir.isEmpty() && dir.startsWith(top) && dir != top) {
        if (QFileInfo::exists(dir + "/idVendor")) return dir;
        dir = QFileInfo(dir).path();
    }
    return QString();
}

QString UsbDescription(const QString& usb) {
    const QString maker = readLine(usb + "/manufacturer");
    const QString product = readLine(usb + "/product");
    QString text = (maker + ' ' + product).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("USB %1:%2")
                   .arg(readLine(usb + "/idVendor"), readLine(usb + "/idProduct"));
    return text;
}

std::vector<SerialDevice> ScanSerialDevices(const QString& sysRoot, const QString& devRoot) {
    // by-id links, by the node they point at.
    std::map<QString, QString> byId;
    const QDir ids(devRoot + "/serial/by-id");
    for (const QFileInfo& link :
         ids.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString node = link.canonicalFilePath(); // empty for a dangling link
        // emplace keeps the first link found when several by-id links resolve to the same node.
        if (!node.isEmpty()) byId.emplace(node, link.absoluteFilePath());
    }

    std::vector<SerialDevice> found;
    const QDir ttys(sysRoot + "/class/tty");
    for (const QString& name : ttys.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        const QString tty = ttys.filePath(name);
        const QString node = devRoot + '/' + name;
        if (!QFileInfo::exists(tty + "/device") || !QFileInfo::exists(node)) continue;
        const QString canonicalNode = QFileInfo(node).canonicalFilePath();
        const auto id = byId.find(canonicalNode);
        SerialDevice d;
        d.node = node;
        d.path = id != byId.end() ? id->second : node;
        // A tty with a by-id link is treated as USB even when its name is neither ttyUSB nor
        // ttyACM.
        if (isUsbName(name) || id != byId.end()) {
            const QString usb = UsbDeviceFolder(tty + "/device", sysRoot);
            d.description =
                usb.isEmpty() ? QStringLiteral("USB serial adapter") : UsbDescription(usb);
        } else if (name.startsWith("ttyS")) {
            // The kernel makes ttyS0..ttyS31 whether or not a UART is
            // there; type 0 is "no UART found".
            const QString type = readLine(tty + "/type");
            if (type.isEmpty() || type == "0") continue;
            d.description = QStringLiteral("Built-in serial port");
        } else {
            continue;
        }
        found.push_back(d);
    }
    QCollator numeric;
    numeric.setNumericMode(true);
    // Numeric mode puts /dev/ttyUSB2 before /dev/ttyUSB10, where a plain string compare would not.
    std::sort(found.begin(), found.end(), [&](const SerialDevice& a, const SerialDevice& b) {
        return numeric.compare(a.node, b.node) < 0;
    });
    return found;
}

QString DeviceListText(const SerialDevice& device) {
    return device.node + QStringLiteral("  ") + device.description;
}

} // namespace corbel
