#pragma once

#include <array>
#include <string>
#include <vector>

#include <QDialog>

#include "core/portdoctor.h"
#include "core/porttext.h"
#include "core/serialdevices.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace corbel {

struct Program;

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
    // The device whose checks are shown: the one selected in DeviceList,
    // else the one the selected COM name opens.
    std::string checkedDevice() const;
    // Runs the port doctor's checks for that device into CheckList.
    void ShowChecks();

    QLabel* Label1;
    QGroupBox* RadioGroup2;
    QButtonGroup* RadioGroup2Items;
    std::array<QLabel*, 16> DeviceLabels{};
    QGroupBox* PresentGroup;
    QListWidget* DeviceList;
    QPushButton* UseDevice1;
    QPushButton* Refresh1;
    QGroupBox* ChecksGroup;
    QListWidget* CheckList;
    QPushButton* BitBtn1;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showDeviceLabels();

    Program& program_;
    bool showing_ = false;
};

} // namespace corbel
