#include "service/dialogkeys.h"

#include <QDialog>
#include <QPushButton>

#include "core/errorreport.h"
#include "core/program.h"

namespace corbel {

void NoDefaultButton(QDialog& dialog) {
    // A dialog makes its first auto-default button the default when it is
    // shown, and a focused one while it has the focus: both are turned off.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

bool MayStopMeasurement(Program& program, QWidget* parent) {
    const QString text = QString::fromLatin1(StopMeasurementText);
    return program.askQuestion ? program.askQuestion(text) : AskQuestion(text, parent);
}

} // namespace corbel
