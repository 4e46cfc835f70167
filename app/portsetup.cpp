/*
 * Runs the serial port setup dialog. Choosing a COM name closes the current port and opens the
 * device that name resolves to. A device found by scanning can also be mapped onto the selected
 * name and opened. OpenCommPort is the shared open step: it updates the link's port-available flag
 * and reports failures through program.showMessage. Every selection change, rescan or new mapping
 * ends in ShowChecks, which runs the port doctor on checkedDevice(). showing_ stops FormShow's own
 * selection from reopening the port.
 */
#include "app/portsetup.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "core/errorreport.h"
#include "core/localpath.h"
#include "core/program.h"

namespace corbel {

// The baud rate is 9600 for every number. A successful open resets radioTable. On ECommError the
// message is built from the number, the device the name resolves to, the error code, and whether
// deviceMap holds its own entry for the name.
bool OpenCommPort(Program& program, int number) {
    program.comm.setDeviceName("COM" + std::to_string(number));
    program.comm.setBaudRate(cbr9600);
    try {
        program.comm.Open();
        program.link.setPortAvailable(true);
        program.radioTable.reset(); // another radio may be at the other end now
        return true;
    } catch (const ECommError& e) {
        program.link.setPortAvailable(false);
        const std::string& name = program.comm.DeviceName();
        const std::string device = program.comm.resolveDevice(name);
        const bool named = program.comm.deviceMap().count(name) != 0;
        // With no showMessage callback the failure is silent apart from the cleared flag.
        if (program.showMessage)
            program.showMessage(PortOpenFailureText(number, device, e.ErrorCode(), named,
                                                    PortDoctor(program.systemRoots)));
        return false;
    }
}

QString DeviceStatusText(const std::string& device) {
    // The device bytes are converted once, so the tested path and the shown text are the same
    // string.
    const QString path = FromLocalBytes(QByteArray::fromStdString(device));
    // exists() follows links: a by-id link whose adapter is unplugged dangles.
    return QFileInfo::exists(path) ? path : path + QStringLiteral(" (missing)");
}

// Long on purpose: the widgets built in the order the window shows them.
TForm15::TForm15(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm15");
    setWindowTitle("Serial port setup");

    Label1 = new QLabel(
        "Select the serial communications port that you will be using to connect to the radio "
        "device",
        this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);

    RadioGroup2 = new QGroupBox("COM port number", this);
    RadioGroup2->setObjectName("RadioGroup2");
    RadioGroup2Items = new QButtonGroup(this);
    auto* grid = new QGridLayout(RadioGroup2);
    // Two columns, filled column by column like a radio group; the device
    // each name opens stands beside it.
    for (int k = 0; k < 16; ++k) {
        auto* item = new QRadioButton(QStringLiteral("COM%1").arg(k + 1), RadioGroup2);
        item->setObjectName(QStringLiteral("COM%1").arg(k + 1));
        // Button ids are zero-based like portIndex, so the COM number is always id + 1.
        RadioGroup2Items->addButton(item, k);
        auto* device = new QLabel(RadioGroup2);
        device->setObjectName(QStringLiteral("Device%1").arg(k + 1));
        // The width is fixed because showDeviceLabels elides each text to label->width().
        device->setFixedWidth(170);
        device->setForegroundRole(QPalette::PlaceholderText);
        DeviceLabels[k] = device;
        // The row is k % 8 and the column pair is (k / 8) * 2. For example k = 10 (COM11) goes to
        // row 2, with the button in column 2 and its label in column 3.
        grid->addWidget(item, k % 8, (k / 8) * 2);
        grid->addWidget(device, k % 8, (k / 8) * 2 + 1);
    }
    // idToggled fires for both the button turned off and the one turned on. Acting only on the
    // checked one opens the port once per change.
    connect(RadioGroup2Items, &QButtonGroup::idToggled, this,
            Guarded(program_, [this](int, bool checked) {
                if (checked) RadioGroup2Click();
            }));

    PresentGroup = new QGroupBox("Serial devices present", this);
    PresentGroup->setObjectName("PresentGroup");
    DeviceList = new QListWidget(PresentGroup);
    DeviceList->setObjectName("DeviceList");
    UseDevice1 = new QPushButton("&Use for the selected COM port", PresentGroup);
    UseDevice1->setObjectName("UseDevice1");
    UseDevice1->setEnabled(false);
    Refresh1 = new QPushButton("&Refresh", PresentGroup);
    Refresh1->setObjectName("Refresh1");
    // The row is -1 when the list is cleared or nothing is selected, which disables Use.
    // ShowChecks reruns because checkedDevice prefers the current list item.
    connect(DeviceList, &QListWidget::currentRowChanged, this, Guarded(program_, [this](int row) {
                UseDevice1->setEnabled(row >= 0);
                ShowChecks();
            }));
    connect(DeviceList, &QListWidget::itemActivated, this,
            Guarded(program_, [this] { UseDevice1Click(); }));
    connect(UseDevice1, &QPushButton::clicked, this,
            Guarded(program_, [this] { UseDevice1Click(); }));
    connect(Refresh1, &QPushButton::clicked, this, Guarded(program_, [this] { RefreshDevices(); }));
    auto* present = new QVBoxLayout(PresentGroup);
    present->addWidget(DeviceList);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UseDevice1);
    buttons->addStretch(1);
    buttons->addWidget(Refresh1);
    present->addLayout(buttons);

    ChecksGroup = new QGroupBox("Checks", this);
    ChecksGroup->setObjectName("ChecksGroup");
    CheckList = new QListWidget(ChecksGroup);
    CheckList->setObjectName("CheckList");
    CheckList->setWordWrap(true);
    CheckList->setSelectionMode(QAbstractItemView::NoSelection);
    auto* checks = new QVBoxLayout(ChecksGroup);
    checks->addWidget(CheckList);

    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(RadioGroup2);
    // Both lists get stretch 1, so they share any extra height.
    layout->addWidget(PresentGroup, 1);
    layout->addWidget(ChecksGroup, 1);
    layout->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    resize(600, 700);
}

int TForm15::selectedItem() const {
    return RadioGroup2Items->checkedId();
}

void TForm15::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TForm15::FormShow() {
    // setChecked below emits idToggled. The flag makes RadioGroup2Click ignore it, so showing the
    // dialog does not close and reopen the port already in use.
    showing_ = true;
    // Only 16 buttons exist, so a larger index is clamped. For example, portIndex 20 selects
    // COM16.
    const int item = program_.portIndex > 15 ? 15 : program_.portIndex;
    RadioGroup2Items->button(item)->setChecked(true);
    showing_ = false;
    RefreshDevices();
}

void TForm15::RadioGroup2Click() {
    if (showing_) return;
    const int item = selectedItem();
    // selectedItem() is -1 when no button is checked.
    if (item < 0) return;
    const int n = item + 1;
    // The port is closed and marked unavailable before the open, so a failed open leaves it
    // unavailable. OpenCommPort sets the flag again only on success.
    program_.comm.Close();
    program_.link.setPortAvailable(false);
    OpenCommPort(program_, n);
    // The index is stored even when the open failed, so the chosen name is kept.
    program_.portIndex = static_cast<std::uint8_t>(n - 1);
    ShowChecks();
}

void TForm15::showDeviceLabels() {
    for (int k = 0; k < 16; ++k) {
        const QString text =
            DeviceStatusText(program_.comm.resolveDevice("COM" + std::to_string(k + 1)));
        QLabel* label = DeviceLabels[k];
        label->setToolTip(text);
        // The tooltip carries the full text. The label shows it elided in the middle to fit its
        // fixed width.
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
    }
}

void TForm15::RefreshDevices() {
    // The current device's path is kept across the clear, so the same device stays selected after
    // a rescan if it is still present. Clearing emits currentRowChanged(-1), which disables Use
    // until setCurrentItem re-selects the device.
    const QString current = DeviceList->currentItem()
                                ? DeviceList->currentItem()->data(Qt::UserRole).toString()
                                : QString();
    DeviceList->clear();
    for (const SerialDevice& d :
         ScanSerialDevices(program_.systemRoots.sys, program_.systemRoots.dev)) {
        auto* item = new QListWidgetItem(DeviceListText(d), DeviceList);
        // UserRole holds the path. The display text comes from DeviceListText and is never read
        // back.
        item->setData(Qt::UserRole, d.path);
        item->setToolTip(d.path);
        if (d.path == current) DeviceList->setCurrentItem(item);
    }
    showDeviceLabels();
    ShowChecks();
}

std::string TForm15::checkedDevice() const {
    if (const QListWidgetItem* item = DeviceList->currentItem())
        return LocalPath(item->data(Qt::UserRole).toString());
    // With no COM button checked, the checks fall back to COM1's device.
    const int item = selectedItem() < 0 ? 0 : selectedItem();
    return program_.comm.resolveDevice("COM" + std::to_string(item + 1));
}

void TForm15::ShowChecks() {
    const std::string device = checkedDevice();
    std::vector<PortDoctor::Check> checks = PortDoctor(program_.systemRoots).checks(device);
    // Only the port this program has open is listened to, by the main
    // window's online indicator.
    const QString open =
        program_.comm.isOpen()
            ? QFileInfo(FromLocalBytes(QByteArray::fromStdString(
                            program_.comm.resolveDevice(program_.comm.DeviceName()))))
                  .canonicalFilePath()
            : QString();
    // Paths are compared in canonical form, so a by-id link and the node it points to count as one
    // device. canonicalFilePath is empty for a missing file, which is why an empty open path never
    // matches.
    const QString canonical =
        QFileInfo(FromLocalBytes(QByteArray::fromStdString(device))).canonicalFilePath();
    if (!open.isEmpty() && open == canonical)
        checks.push_back(PortDoctor::radioCheck(true, program_.link.onlineCounter() > 0));
    else
        checks.push_back({"radio heard", PortDoctor::Verdict::NotChecked,
                          QStringLiteral("not tried: only the port in use is listened to")});

    ChecksGroup->setTitle(
        QStringLiteral("Checks for %1").arg(FromLocalBytes(QByteArray::fromStdString(device))));
    CheckList->clear();
    // Each check gets an icon by verdict, and any other verdict keeps the apply icon. The verdict
    // is also stored as an int in UserRole.
    for (const PortDoctor::Check& c : checks) {
        QStyle::StandardPixmap icon = QStyle::SP_DialogApplyButton;
        if (c.verdict == PortDoctor::Verdict::Warning) icon = QStyle::SP_MessageBoxWarning;
        if (c.verdict == PortDoctor::Verdict::Problem) icon = QStyle::SP_MessageBoxCritical;
        if (c.verdict == PortDoctor::Verdict::NotChecked) icon = QStyle::SP_MessageBoxQuestion;
        auto* item =
            new QListWidgetItem(style()->standardIcon(icon), c.title + ": " + c.text, CheckList);
        item->setData(Qt::UserRole, static_cast<int>(c.verdict));
        item->setToolTip(PortDoctor::lineText(c));
    }
}

// Nothing happens when no list item is current.
void TForm15::UseDevice1Click() {
    if (QListWidgetItem* item = DeviceList->currentItem())
        UseDevice(item->data(Qt::UserRole).toString());
}

void TForm15::UseDevice(const QString& path) {
    // The same COM1 fallback as checkedDevice applies when no button is checked.
    const int item = selectedItem() < 0 ? 0 : selectedItem();
    const int n = item + 1;
    const std::string name = "COM" + std::to_string(n);
    const std::string device = LocalPath(path);
    // The map is copied, changed and set back whole. Any earlier device for this name is replaced.
    auto map = program_.comm.deviceMap();
    map[name] = device;
    program_.comm.setDeviceMap(std::move(map));
    program_.pickedPorts[name] = device;

    // The close, flag and open sequence matches RadioGroup2Click. The labels are renewed because
    // this name now opens another device. The device list itself is unchanged, so no rescan is
    // needed.
    program_.comm.Close();
    program_.link.setPortAvailable(false);
    OpenCommPort(program_, n);
    program_.portIndex = static_cast<std::uint8_t>(n - 1);
    showDeviceLabels();
    ShowChecks();
}

} // namespace corbel
