/*
 * Gives each placeholder service dialog its object name, caption and a 320 by 200 starting size.
 */
#include "service/placeholders.h"

namespace corbel {

ServiceWindow::ServiceWindow(const char* objectName, const char* caption, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(QString::fromLatin1(caption));
    resize(320, 200);
}

} // namespace corbel
