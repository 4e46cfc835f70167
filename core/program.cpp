#include "core/program.h"

namespace corbel {

void Program::ConfigureComm1() {
    comm.setMonitorEvents(evRxChar | evTxEmpty);
    comm.setCharsTimeOut(0);
    comm.setOptions(0);
    comm.OnRxChar = [this](TCustomComm&, int count) { link.Comm1RxChar(count); };
}

} // namespace corbel
