#include "service/calibration.h"

#include "core/program.h"

namespace corbel {

TForm7::TForm7(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm7");
    setWindowTitle("Voltage measurement calibration");
}

TForm12::TForm12(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm12");
    setWindowTitle("Frequency calibration");
}

} // namespace corbel
