/*
 * Builds the user-facing texts for a serial port: the standard not-available message, a COM name
 * paired with the device behind it, and the open-failure message that adds the PortDoctor's
 * explanation of the cause.
 */
#include "core/porttext.h"

#include "core/localpath.h"
#include "core/portdoctor.h"

namespace corbel {

QString PortNotAvailableText(int number) {
    return QStringLiteral("The selected port COM") + QString::number(number) +
           QStringLiteral(" is not available,") +
           QStringLiteral(" please choose another if possible or free this port if it is in use "
                          "by another application.");
}

QString PortText(const std::string& name, const std::string& device) {
    QString n = FromLocalBytes(QByteArray::fromStdString(name));
    // A port named by its device path (name equal to device) is shown once, not repeated in
    // brackets.
    if (device == name) return n;
    return QStringLiteral("%1 (%2)").arg(n, FromLocalBytes(QByteArray::fromStdString(device)));
}

QString PortOpenFailureText(int number, const std::string& device, int errorCode, bool named,
                            const PortDoctor& doctor) {
    QString text = PortNotAvailableText(number);
    const QString why = doctor.openFailure(PortText("COM" + std::to_string(number), device), device,
                                           errorCode, named);
    // The doctor's cause goes into a second paragraph after a blank line; when it has none, only
    // the standard message remains.
    if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
    return text;
}

} // namespace corbel
