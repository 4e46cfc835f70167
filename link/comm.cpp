// Placeholder until the Linux serial layer lands.
#include "link/comm.h"

namespace corbel {

ECommError::ECommError(const std::string& text, int code)
    : std::runtime_error(text + " (Error: " + std::to_string(code) + ") "), code_(code) {}

class TCommEventThread {};

TCustomComm::TCustomComm(QObject* parent)
    : QObject(parent), eventChars_(std::make_unique<TCommEventChars>(this)) {}
TCustomComm::~TCustomComm() { Close(); }
void TCustomComm::Open() { throw ECommError("Error accessing specified device", 2); }
void TCustomComm::Close() {}
int TCustomComm::Read(std::uint8_t*, int) { return -1; }
int TCustomComm::Write(const std::uint8_t*, int) { return -1; }
std::string TCustomComm::resolveDevice(const std::string& name) const { return name; }
void TCustomComm::setDeviceName(const std::string& name) { deviceName_ = name; }
void TCustomComm::setMonitorEvents(TCommEventType events) { monitorEvents_ = events; }
void TCustomComm::setBaudRate(TBaudRate rate) { baudRate_ = rate; }
void TCustomComm::setParity(TParity parity) { parity_ = parity; }
void TCustomComm::setStopbits(TStopbits stopbits) { stopbits_ = stopbits; }
void TCustomComm::setDatabits(TDatabits databits) { databits_ = databits; }
void TCustomComm::setReadBufSize(int size) { readBufSize_ = size; }
void TCustomComm::setWriteBufSize(int size) { writeBufSize_ = size; }
void TCustomComm::setCharsTimeOut(int ms) { charsTimeOut_ = ms; }
void TCustomComm::setOptions(TCommOptions options) { options_ = options; }
void TCustomComm::setFlowControl(TFlowControl flow) { flowControl_ = flow; }
void TCustomComm::applyLineSettings() {}
void TCustomComm::applyTimeouts() {}
bool TCustomComm::event(QEvent* e) { return QObject::event(e); }
void TCustomComm::dispatch(unsigned) {}
void TCommEventChars::setXonChar(char c) { xon_ = c; }
void TCommEventChars::setXoffChar(char c) { xoff_ = c; }

} // namespace corbel
