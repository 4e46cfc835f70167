#include "service/txtest.h"

#include "core/program.h"

namespace corbel {

TForm8::TForm8(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm8");
    setWindowTitle("TX vs Frequency test");
}

} // namespace corbel
