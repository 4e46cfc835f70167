#include "service/adcvalues.h"

#include "core/program.h"

namespace corbel {

TForm13::TForm13(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm13");
    setWindowTitle("ADC values");
}

} // namespace corbel
