#pragma once

// Serial port object: opens a named device exclusively, 9600 8N1 raw,
// non-blocking reads and writes, and a thread that watches the line and
// hands each event synchronously to the main thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <QObject>

#include "link/portlock.h"
#include "link/transport.h"

class QSocketNotifier;

namespace corbel {

// Message is the text followed by " (Error: %d) ".
class ECommError : public std::runtime_error {
  public:
    ECommError(const std::string& text, int code);
    int ErrorCode() const { return code_; }

  private:
    int code_;
};

enum TBaudRate {
    cbr110,
    cbr300,
    cbr600,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr14400,
    cbr19200,
    cbr38400,
    cbr56000,
    cbr57600,
    cbr115200,
    cbr128000,
    cbr256000
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb10, sb15, sb20 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TCommOption {
    coParityCheck = 0x2,
    coDsrSensitivity = 0x40,
    coIgnoreXOff = 0x80,
    coErrorChar = 0x400,
    coNullStrip = 0x800
};
using TCommOptions = unsigned; // or-ed TCommOption flags
// Event masks, as the platform numbers them.
enum TCommEventState : unsigned {
    evRxChar = 0x01,
    evRxFlag = 0x02,
    evTxEmpty = 0x04,
    evCTS = 0x08,
    evDSR = 0x10,
    evRlsd = 0x20,
    evBreak = 0x40,
    evError = 0x80,
    evRing = 0x100
};
using TCommEventType = unsigned; // or-ed TCommEventState masks
constexpr TCommEventType AllCommEvents = 0x1FF;
// A write that the line cannot take within this time fails.
constexpr int WriteTimeoutMs = 1500;

class TCustomComm;

class TCommEventChars {
  public:
    explicit TCommEventChars(TCustomComm* owner) : owner_(owner) {}
    char XonChar() const { return xon_; }
    char XoffChar() const { return xoff_; }
    void setXonChar(char c);
    void setXoffChar(char c);

  private:
    TCustomComm* owner_;
    char xon_ = 0x11;
    char xoff_ = 0x13;
};

class TCommEventThread;

class TCustomComm : public QObject, public ITransport {
    Q_OBJECT
  public:
    explicit TCustomComm(QObject* parent = nullptr);
    ~TCustomComm() override;

    void Open();
    void Close();
    bool isOpen() const { return fd_ >= 0; }
    // True while the event thread watches the line; false once it has left
    // its loop (closed port, or a line that hung up).
    bool isWatching() const;
    // Pauses of the event thread after an event whose handler took no
    // bytes, since the port was opened (a figure for benchmarks).
    unsigned BackOffCount() const;

    int Read(std::uint8_t* buffer, int count) override;
    int Write(const std::uint8_t* buffer, int count) override;

    // "COM1".."COMn" name /dev/ttyS0.. unless the map names another device
    // for that name; any other name is taken as a device path.
    void setDeviceMap(std::map<std::string, std::string> map) { deviceMap_ = std::move(map); }
    const std::map<std::string, std::string>& deviceMap() const { return deviceMap_; }
    std::string resolveDevice(const std::string& name) const;
    // Where lock files of other programs and their processes are looked
    // for: a device whose lock file names a live process is refused (EBUSY).
    LockRoots lockRoots;

    const std::string& DeviceName() const { return deviceName_; }
    void setDeviceName(const std::string& name);
    TCommEventType MonitorEvents() const { return monitorEvents_; }
    void setMonitorEvents(TCommEventType events);
    TBaudRate BaudRate() const { return baudRate_; }
    void setBaudRate(TBaudRate rate);
    TParity Parity() const { return parity_; }
    void setParity(TParity parity);
    TStopbits Stopbits() const { return stopbits_; }
    void setStopbits(TStopbits stopbits);
    TDatabits Databits() const { return databits_; }
    void setDatabits(TDatabits databits);
    int ReadBufSize() const { return readBufSize_; }
    void setReadBufSize(int size);
    int WriteBufSize() const { return writeBufSize_; }
    void setWriteBufSize(int size);
    int CharsTimeOut() const { return charsTimeOut_; }
    void setCharsTimeOut(int ms);
    TCommOptions Options() const { return options_; }
    void setOptions(TCommOptions options);
    TFlowControl FlowControl() const { return flowControl_; }
    void setFlowControl(TFlowControl flow);
    TCommEventChars& EventChars() { return *eventChars_; }
    // Refreshed at each dispatched event: the line error flags (CE_* bits)
    // and the bytes that waited in the input queue.
    int LastErrors() const { return lastErrors_; }
    int InQueCount() const { return inQueCount_; }

    // Event handlers, called on the main thread with the port as sender.
    std::function<void(TCustomComm&)> OnBreak, OnCTS, OnDSR, OnRing, OnRLSD, OnRxFlag, OnTxEmpty;
    std::function<void(TCustomComm&, int errors)> OnError;
    std::function<void(TCustomComm&, int count)> OnRxChar;

    // Applies the line settings now (only while open).
    void applyLineSettings();
    // At rest received bytes may wait for the end of their burst (the
    // line quiet for a character time, a tick at most), so that one
    // hand-over carries a whole frame; while the link waits for an answer
    // they go as they come. Off until set; kept across Open and Close.
    void setHandOverPerBurst(bool on);
    bool handOverPerBurst() const { return perBurst_; }

  signals:
    // The event thread left its loop by itself (the line hung up).
    void watchEnded();

  private:
    void onHandOver();
    friend class TCommEventThread;
    friend class TCommEventChars;
    void dispatch(unsigned mask);
    void applyQueueSizes();
    void applyTimeouts();
    // The device-bound properties cannot change while the port is open.
    void requireClosed() const;
    // Stores a line setting and applies it at once when it changed.
    template <typename T> void setLineSetting(T& setting, T value) {
        if (value == setting) return;
        setting = value;
        applyLineSettings();
    }
    int readLineErrors();

    std::string deviceName_ = "Com2";
    std::map<std::string, std::string> deviceMap_;
    TCommEventType monitorEvents_ = AllCommEvents;
    TBaudRate baudRate_ = cbr9600;
    TParity parity_ = paNone;
    TStopbits stopbits_ = sb10;
    TDatabits databits_ = da8;
    int readBufSize_ = 4096;
    int writeBufSize_ = 2048;
    int charsTimeOut_ = 250;
    TCommOptions options_ = 0;
    TFlowControl flowControl_ = fcDefault;
    std::unique_ptr<TCommEventChars> eventChars_;

    int fd_ = -1;
    std::unique_ptr<TCommEventThread> thread_;
    // Watches the thread's hand-over signal on this object's thread.
    QSocketNotifier* handOverNotifier_ = nullptr; // a child of this object
    // Bumped by every Open and Close, so a handler that closes or reopens
    // the port stops the dispatch of the rest of its event.
    unsigned generation_ = 0;
    bool perBurst_ = false;
    // Whether the driver keeps line error counters (a pseudo-terminal does not).
    bool lineCountersWork_ = false;
    int lastErrors_ = 0;
    int inQueCount_ = 0;
    // Line error counters of the driver at the last event.
    struct Counters {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    } counters_;
};

class TComm : public TCustomComm {
    Q_OBJECT
  public:
    using TCustomComm::TCustomComm;
};

} // namespace corbel
