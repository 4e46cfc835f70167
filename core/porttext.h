#pragma once

// The port's standard message, shown by the main window, the setup dialog
// and the service windows alike.

#include <QString>

namespace corbel {

// "The selected port COM<n> is not available, please choose another ..."
QString PortNotAvailableText(int number);

} // namespace corbel
