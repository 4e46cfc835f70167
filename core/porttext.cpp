#include "core/porttext.h"

namespace corbel {

QString PortNotAvailableText(int number) {
    return QStringLiteral("The selected port COM") + QString::number(number) +
           QStringLiteral(" is not available,") +
           QStringLiteral(" please choose another if possible or free this port if it is in use "
                          "by another application.");
}

} // namespace corbel
