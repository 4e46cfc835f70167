#include "service/rxscan.h"

#include "core/program.h"

namespace corbel {

TForm5::TForm5(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm5");
    setWindowTitle("RX Level scan");
}

} // namespace corbel
