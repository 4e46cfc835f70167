/*
 * Sets up Comm1 for the program and resolves the settings, data and marker folders, which all fall
 * back to the executable directory while folders is unset.
 */
#include "core/program.h"

namespace corbel {

void Program::ConfigureComm1() {
    comm.setMonitorEvents(evRxChar | evTxEmpty);
    comm.setCharsTimeOut(0);
    comm.setOptions(0);
    comm.OnRxChar = [this](TCustomComm&, int count) { link.Comm1RxChar(count); };
}

QString Program::settingsDirectory() const {
    return folders ? folders->settings : executableDirectory;
}

QString Program::dataDirectory() const {
    return folders ? folders->data : executableDirectory;
}

QStringList Program::markerDirectories() const {
    return folders ? folders->marker : QStringList{executableDirectory};
}

} // namespace corbel
