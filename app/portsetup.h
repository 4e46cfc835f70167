#pragma once

#include <array>
#include <string>
#include <vector>

#include <QDialog>

#include "core/porttext.h"
#include "core/serialdevices.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace corbel {

struct Program;

// The port message for a failed open of COM<number> on device: the text
// above, and a second paragraph for a device the user may not open (naming
// the group to join) or for a device named in section "Ports" (named) that
// is not there, such as an unplugged adapter's by-id link.
QString PortOpenFailureText(int number, const std::string& device, int errorCode, bool named);
// "You have no permission to open <device>: ..." naming group and user.
QString NoPermissionText(const QString& device, const QString& group, const QString& user);
// The group that may open device: its file's group unless that is root,
// else "dialout" as on Debian.
QString SerialGroup(const std::string& device);

// Sets the device name "COM<number>" and 9600 baud, opens the port and sets
// or clears the port available flag; a failure shows the port message.
// Returns whether the port opened.
bool OpenCommPort(Program& program, int number);

// "/dev/ttyUSB0", or "/dev/ttyS3 (missing)" when there is no such device.
QString DeviceStatusText(const std::string& device);

// "Serial port setup": picking an item switches the port at once. Beside
// each COM name stands the device it opens; below, the serial devices that
// are present, one of which can be given to the selected COM name.
class TForm15 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm15(Program& program, QWidget* parent = nullptr);

    void FormShow();
    void RadioGroup2Click();
    int selectedItem() const; // -1 when none
    // Scans the devices present and renews both lists.
    void RefreshDevices();
    // Maps the selected COM name to the device at path (a by-id link when
    // there is one), remembers it for RADIO.INI and opens it.
    void UseDevice(const QString& path);
    void UseDevice1Click(); // the device selected in DeviceList

    QLabel* Label1;
    QGroupBox* RadioGroup2;
    QButtonGroup* RadioGroup2Items;
    std::array<QLabel*, 16> DeviceLabels{};
    QGroupBox* PresentGroup;
    QListWidget* DeviceList;
    QPushButton* UseDevice1;
    QPushButton* Refresh1;
    QPushButton* BitBtn1;

    // Stand for /sys and /dev; tests point them at a tree of their own.
    QString sysRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showDeviceLabels();

    Program& program_;
    bool showing_ = false;
};

} // namespace corbel
