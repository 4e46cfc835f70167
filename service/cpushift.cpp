#include "service/cpushift.h"

#include "core/program.h"

namespace corbel {

TForm6::TForm6(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm6");
    setWindowTitle("CPU Frequency shift");
}

} // namespace corbel
