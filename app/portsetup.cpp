#include "app/portsetup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/errorreport.h"
#include "core/program.h"

namespace corbel {

QString PortNotAvailableText(int number) {
    return QStringLiteral("The selected port COM") + QString::number(number) +
           QStringLiteral(" is not available,") +
           QStringLiteral(" please choose another if possible or free this port if it is in use "
                          "by another application.");
}

bool OpenCommPort(Program& program, int number) {
    program.comm.setDeviceName("COM" + std::to_string(number));
    program.comm.setBaudRate(cbr9600);
    try {
        program.comm.Open();
        program.link.portAvailable = true;
        return true;
    } catch (const ECommError&) {
        program.link.portAvailable = false;
        if (program.showMessage) program.showMessage(PortNotAvailableText(number));
        return false;
    }
}

TForm15::TForm15(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm15");
    setWindowTitle("Serial port setup");
    setFixedSize(208, 269);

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
    // Two columns, filled column by column like a radio group.
    for (int k = 0; k < 16; ++k) {
        auto* item = new QRadioButton(QStringLiteral("COM%1").arg(k + 1), RadioGroup2);
        item->setObjectName(QStringLiteral("COM%1").arg(k + 1));
        RadioGroup2Items->addButton(item, k);
        grid->addWidget(item, k % 8, k / 8);
    }
    connect(RadioGroup2Items, &QButtonGroup::idToggled, this,
            Guarded(program_, [this](int, bool checked) {
                if (checked) RadioGroup2Click();
            }));

    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(RadioGroup2, 1);
    layout->addWidget(BitBtn1, 0, Qt::AlignHCenter);
}

int TForm15::selectedItem() const {
    return RadioGroup2Items->checkedId();
}

void TForm15::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TForm15::FormShow() {
    showing_ = true;
    const int item = program_.portIndex > 15 ? 15 : program_.portIndex;
    RadioGroup2Items->button(item)->setChecked(true);
    showing_ = false;
}

void TForm15::RadioGroup2Click() {
    if (showing_) return;
    const int item = selectedItem();
    if (item < 0) return;
    const int n = item + 1;
    program_.comm.Close();
    program_.link.portAvailable = false;
    OpenCommPort(program_, n);
    program_.portIndex = static_cast<std::uint8_t>(n - 1);
}

} // namespace corbel
