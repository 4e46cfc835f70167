#include "service/screencapture.h"

#include "core/program.h"

namespace corbel {

TForm2::TForm2(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm2");
    setWindowTitle("Screen capture");
}

} // namespace corbel
