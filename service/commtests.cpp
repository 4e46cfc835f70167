#include "service/commtests.h"

#include "core/program.h"

namespace corbel {

TForm10::TForm10(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm10");
    setWindowTitle("COMM Tests");
}

} // namespace corbel
