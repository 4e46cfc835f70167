/*
 * Shows a fixed-size, non-modal status window in which the button, the title bar and Escape only
 * set the program's cancel flag. Each of these paths runs through FormCloseQuery or Button1Click,
 * and none stops the work itself.
 */
#include "freqlist/status.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

#include "core/errorreport.h"
#include "core/program.h"

namespace corbel {

TForm9::TForm9(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("Status"));
    setFixedSize(306, 133);
    setModal(false);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setGeometry(16, 16, 274, 24);
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Centred in the fixed width: (306 - 75) / 2 puts the button at x = 115.
    Button1->setGeometry((306 - 75) / 2, 64, 75, 28);
    connect(Button1, &QPushButton::clicked, this, Guarded(program_, [this] { Button1Click(); }));
}

void TForm9::Button1Click() {
    program_.cancelFlag = true;
}

bool TForm9::FormCloseQuery() {
    program_.cancelFlag = true;
    // Always true, so a close is never refused; the flag is set before the window goes.
    return true;
}

void TForm9::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TForm9::reject() {
    // Escape would hide the dialog without a close event; treat it as one.
    if (FormCloseQuery()) QDialog::reject();
}

} // namespace corbel
