#pragma once

// The port's standard message, shown by the main window, the setup dialog
// and the service windows alike.

#include <string>

#include <QString>

namespace corbel {

class PortDoctor;

// "The selected port COM<n> is not available, please choose another ..."
QString PortNotAvailableText(int number);

// "COM1 (/dev/ttyUSB0)", or the device alone when it was named by its path.
QString PortText(const std::string& name, const std::string& device);

// The port message for a failed open of COM<number> on device, and a
// second paragraph with the likely cause and its fix when one is known
// (see PortDoctor::openFailure).
QString PortOpenFailureText(int number, const std::string& device, int errorCode, bool named,
                            const PortDoctor& doctor);

} // namespace corbel
