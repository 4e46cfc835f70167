#pragma once

// The serial devices really present: USB adapters (with the names their
// makers gave them, and the /dev/serial/by-id/ link that survives plugging
// into another socket) and built-in ports whose UART answers. Read from
// sysfs and /dev only, so a test can hand it a tree of its own.

#include <vector>

#include <QString>

namespace corbel {

struct SerialDevice {
    QString path;        // the by-id link when there is one, else the node
    QString node;        // "/dev/ttyUSB0"
    QString description; // "FTDI FT232R USB UART", or "Built-in serial port"
};

// Sorted by node name. sysRoot and devRoot stand for /sys and /dev.
std::vector<SerialDevice> ScanSerialDevices(const QString& sysRoot = QStringLiteral("/sys"),
                                            const QString& devRoot = QStringLiteral("/dev"));

// The USB device above a tty's sysfs device (sysRoot/class/tty/<name>/
// device): the first folder upwards that carries idVendor; empty for none.
QString UsbDeviceFolder(const QString& ttyDevice, const QString& sysRoot);
// "FTDI FT232R USB UART", or "USB 0403:6001" when it gives no names.
QString UsbDescription(const QString& usbFolder);

// "/dev/ttyUSB0  FTDI FT232R USB UART" as the setup dialog lists it.
QString DeviceListText(const SerialDevice& device);

} // namespace corbel
