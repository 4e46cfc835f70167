#include "link/comm.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "link/commthread.h"

namespace corbel {

namespace {

const char* const AccessText = "Error accessing specified device";
const char* const HandleText = "Invalid device handle, access denied";
const char* const BuffersText = "Error initializing Read/Write Buffers";
const char* const DcbText = "Error updating DataControlBlock";
const char* const TimeoutsText = "Error updating CommTimeouts";
const char* const AssignedText = "Device already assigned (open)";

// Line error flags as the platform numbers them.
constexpr int CeRxOver = 0x1;
constexpr int CeOverrun = 0x2;
constexpr int CeRxParity = 0x4;
constexpr int CeFrame = 0x8;
constexpr int CeBreak = 0x10;

struct Rate {
    int bitsPerSecond;
    speed_t speed; // 0: the rate has no termios constant
};
constexpr Rate Rates[] = {
    {110, B110},   {300, B300},     {600, B600},       {1200, B1200},   {2400, B2400},
    {4800, B4800}, {9600, B9600},   {14400, 0},        {19200, B19200}, {38400, B38400},
    {56000, 0},    {57600, B57600}, {115200, B115200}, {128000, 0},     {256000, 0},
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

ECommError::ECommError(const std::string& text, int code)
    : std::runtime_error(text + " (Error: " + std::to_string(code) + ") "), code_(code) {}

TCustomComm::TCustomComm(QObject* parent)
    : QObject(parent), eventChars_(std::make_unique<TCommEventChars>(this)) {}

TCustomComm::~TCustomComm() {
    Close();
}

bool TCustomComm::isWatching() const {
    return thread_ && thread_->Running();
}

unsigned TCustomComm::BackOffCount() const {
    return thread_ ? thread_->BackOffs() : 0;
}

std::string TCustomComm::resolveDevice(const std::string& name) const {
    const std::string key = upper(name);
    for (const auto& [mapped, device] : deviceMap_)
        if (upper(mapped) == key) return device;
    if (key.size() > 3 && key.size() <= 6 && key.compare(0, 3, "COM") == 0 && key[3] != '0') {
        int number = 0;
        for (std::size_t i = 3; i < key.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(key[i]))) return name;
            number = number * 10 + (key[i] - '0');
        }
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    return name;
}

void TCustomComm::Open() {
    Close();

    const std::string path = resolveDevice(deviceName_);
    // Checked before the open, which may already raise DTR under the other
    // program.
    if (LiveLockPid(path, lockRoots) != 0) throw ECommError(AccessText, EBUSY);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ECommError(AccessText, errno);

    struct stat st {};
    if (::fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        throw ECommError(HandleText, -1);
    }
    // TIOCEXCL keeps other users out but not root (and some systems refuse
    // it); the lock is what makes a second opener fail, in this process or
    // another.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        const int error = errno;
        ::close(fd);
        throw ECommError(AccessText, error);
    }
    ::ioctl(fd, TIOCEXCL);
    // What waits in the input queue arrived before the port was ours (a
    // pseudo-terminal or an adapter keeps it): status broadcasts, or a
    // reply to somebody else. Taken for an answer, it shifts a screen
    // capture or ends a wait early.
    ::tcflush(fd, TCIFLUSH);

    try {
        thread_ = std::make_unique<TCommEventThread>(this, fd, monitorEvents_);
    } catch (const std::system_error& e) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw ECommError(AccessText, e.code().value());
    }
    thread_->setPerBurst(perBurst_);
    ++generation_;
    handOverNotifier_ = new QSocketNotifier(thread_->HandOverFd(), QSocketNotifier::Read, this);
    QObject::connect(handOverNotifier_, &QSocketNotifier::activated, this,
                     [this] { onHandOver(); });
    fd_ = fd;
    lastErrors_ = 0;
    inQueCount_ = 0;
    // Asked once: the answer does not change while the port is open.
    serial_icounter_struct probe{};
    lineCountersWork_ = ::ioctl(fd_, TIOCGICOUNT, &probe) == 0;
    readLineErrors(); // takes the driver's counters as the starting point

    // A failure from here on leaves the port open and watched; the next
    // Open or Close releases it.
    applyLineSettings();
    applyQueueSizes();
    applyTimeouts();
    // Bytes that came in under the old line settings are no better.
    ::tcflush(fd_, TCIFLUSH);
}

void TCustomComm::Close() {
    if (fd_ < 0) return;
    if (handOverNotifier_) {
        // A handler may close the port from inside the notifier's signal.
        handOverNotifier_->setEnabled(false);
        handOverNotifier_->disconnect();
        handOverNotifier_->deleteLater();
        handOverNotifier_ = nullptr;
    }
    if (thread_) {
        thread_->Stop();
        thread_.reset();
    }
    ++generation_;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_); // drops the lock too
    fd_ = -1;
}

int TCustomComm::Read(std::uint8_t* buffer, int count) {
    if (fd_ < 0 || count < 0 || (!buffer && count > 0)) return -1;
    if (count == 0) return 0;
    ssize_t n;
    do n = ::read(fd_, buffer, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (n > 0 && thread_) thread_->BytesTaken();
    return static_cast<int>(n);
}

int TCustomComm::Write(const std::uint8_t* buffer, int count) {
    if (fd_ < 0 || count < 0 || (!buffer && count > 0)) return -1;
    if (count == 0) return 0;
    // A driver with a small buffer (a USB adapter) takes part of a frame:
    // the rest goes out as the line drains, within the write time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteTimeoutMs);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, buffer + done, static_cast<size_t>(count - done));
        if (n > 0) {
            // Nobody to tell that the line drained: no hand-over for it.
            if (done == 0 && thread_ && OnTxEmpty) thread_->WriteStarted();
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno != EINTR) return -1;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
            return -1;
    }
    return done;
}

void TCustomComm::setHandOverPerBurst(bool on) {
    perBurst_ = on;
    if (thread_) thread_->setPerBurst(on);
}

void TCustomComm::requireClosed() const {
    if (isOpen()) throw ECommError(AssignedText, -1);
}

void TCustomComm::setDeviceName(const std::string& name) {
    requireClosed();
    deviceName_ = name;
}

void TCustomComm::setMonitorEvents(TCommEventType events) {
    requireClosed();
    monitorEvents_ = events & AllCommEvents;
}

void TCustomComm::setReadBufSize(int size) {
    requireClosed();
    readBufSize_ = size;
}

void TCustomComm::setWriteBufSize(int size) {
    requireClosed();
    writeBufSize_ = size;
}

void TCustomComm::setBaudRate(TBaudRate rate) {
    setLineSetting(baudRate_, rate);
}
void TCustomComm::setParity(TParity parity) {
    setLineSetting(parity_, parity);
}
void TCustomComm::setStopbits(TStopbits stopbits) {
    setLineSetting(stopbits_, stopbits);
}
void TCustomComm::setDatabits(TDatabits databits) {
    setLineSetting(databits_, databits);
}
void TCustomComm::setOptions(TCommOptions options) {
    setLineSetting(options_, options);
}
void TCustomComm::setFlowControl(TFlowControl flow) {
    setLineSetting(flowControl_, flow);
}

void TCustomComm::setCharsTimeOut(int ms) {
    charsTimeOut_ = ms;
    applyTimeouts();
}

// Long on purpose: every termios field the line needs, one after another,
// so that none is left to what the device had before.
void TCustomComm::applyLineSettings() {
    if (fd_ < 0) return;
    termios t{};
    if (::tcgetattr(fd_, &t) < 0) throw ECommError(DcbText, errno);
    // The read time-outs are set apart; keep them across the raw reset.
    const cc_t vmin = t.c_cc[VMIN];
    const cc_t vtime = t.c_cc[VTIME];
    const tcflag_t driverHandshake = t.c_cflag & CRTSCTS;

    // Binary line: no echo, no line editing, no character translation, and
    // no XON/XOFF unless asked for (a terminal's default IXON would swallow
    // 0x11 and 0x13 out of frames).
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = vmin;
    t.c_cc[VTIME] = vtime;

    const auto index = static_cast<std::size_t>(baudRate_);
    if (index >= std::size(Rates) || Rates[index].speed == 0) throw ECommError(DcbText, EINVAL);
    const Rate rate = Rates[index];
    if (::cfsetispeed(&t, rate.speed) < 0 || ::cfsetospeed(&t, rate.speed) < 0)
        throw ECommError(DcbText, errno);

    t.c_cflag &= ~CSIZE;
    switch (databits_) {
    case da5:
        t.c_cflag |= CS5;
        break;
    case da6:
        t.c_cflag |= CS6;
        break;
    case da7:
        t.c_cflag |= CS7;
        break;
    case da8:
        t.c_cflag |= CS8;
        break;
    default:
        throw ECommError(DcbText, EINVAL); // no 4-bit characters here
    }

    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (parity_) {
    case paNone:
        break;
    case paOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case paEven:
        t.c_cflag |= PARENB;
        break;
    case paMark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case paSpace:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }

    // A UART sends 1.5 stop bits for CSTOPB with 5-bit characters.
    if (stopbits_ == sb10)
        t.c_cflag &= ~CSTOPB;
    else
        t.c_cflag |= CSTOPB;

    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VSTART] = static_cast<cc_t>(eventChars_->XonChar());
    t.c_cc[VSTOP] = static_cast<cc_t>(eventChars_->XoffChar());

    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (flowControl_) {
    case fcDefault:
        t.c_cflag |= driverHandshake;
        break;
    case fcCTS:
        t.c_cflag |= CRTSCTS;
        break;
    case fcSoftware:
        t.c_iflag |= IXON | IXOFF;
        break;
    case fcDTR: // no DSR output flow control on this system
    case fcNone:
        break;
    }

    if (options_ & coParityCheck)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;

    if (::tcsetattr(fd_, TCSANOW, &t) < 0) throw ECommError(DcbText, errno);

    if (flowControl_ != fcDefault) {
        // DTR on; a line without modem control (a pseudo-terminal) refuses.
        int dtr = TIOCM_DTR;
        ::ioctl(fd_, TIOCMBIS, &dtr);
    }
    if (thread_) thread_->setBaud(rate.bitsPerSecond);
}

void TCustomComm::applyQueueSizes() {
    // The driver's queues are fixed; only nonsense sizes are refused.
    if (readBufSize_ < 0 || writeBufSize_ < 0) throw ECommError(BuffersText, EINVAL);
}

void TCustomComm::applyTimeouts() {
    if (fd_ < 0) return;
    termios t{};
    if (::tcgetattr(fd_, &t) < 0) throw ECommError(TimeoutsText, errno);
    // Reads never wait (the device is non-blocking): they return at once
    // with what has arrived, which is what a time-out of 0 asks for. Writes
    // never wait either, so there is no write time-out to set.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) < 0) throw ECommError(TimeoutsText, errno);
}

int TCustomComm::readLineErrors() {
    serial_icounter_struct now{};
    if (fd_ < 0 || !lineCountersWork_ || ::ioctl(fd_, TIOCGICOUNT, &now) < 0) return 0;
    int errors = 0;
    if (now.buf_overrun != counters_.bufOverrun) errors |= CeRxOver;
    if (now.overrun != counters_.overrun) errors |= CeOverrun;
    if (now.parity != counters_.parity) errors |= CeRxParity;
    if (now.frame != counters_.frame) errors |= CeFrame;
    if (now.brk != counters_.brk) errors |= CeBreak;
    counters_ = {now.frame, now.overrun, now.parity, now.brk, now.buf_overrun};
    return errors;
}

void TCustomComm::onHandOver() {
    if (!thread_) return;
    const unsigned mask = thread_->TakeHandOver();
    if (!mask) {
        if (!thread_->Running()) emit watchEnded();
        return;
    }

    const unsigned generation = generation_;
    // Release the thread even when a handler throws or closes the port.
    struct Done {
        TCustomComm* comm;
        unsigned generation;
        ~Done() {
            if (comm->thread_ && comm->generation_ == generation) comm->thread_->HandOverDone();
        }
    } done{this, generation};
    dispatch(mask);
}

void TCustomComm::dispatch(unsigned mask) {
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) < 0) count = 0;
    inQueCount_ = count;
    lastErrors_ = readLineErrors();

    static constexpr TCommEventState Order[] = {evBreak, evCTS,    evDSR,    evError,  evRing,
                                                evRlsd,  evRxChar, evRxFlag, evTxEmpty};
    const unsigned generation = generation_;
    for (const TCommEventState ev : Order) {
        if (!(mask & ev)) continue;
        // A handler may have closed (or reopened) the port: stop here.
        if (generation != generation_) return;
        switch (ev) {
        case evBreak:
            if (OnBreak) OnBreak(*this);
            break;
        case evCTS:
            if (OnCTS) OnCTS(*this);
            break;
        case evDSR:
            if (OnDSR) OnDSR(*this);
            break;
        case evError:
            if (OnError) OnError(*this, lastErrors_);
            break;
        case evRing:
            if (OnRing) OnRing(*this);
            break;
        case evRlsd:
            if (OnRLSD) OnRLSD(*this);
            break;
        case evRxChar:
            if (OnRxChar) OnRxChar(*this, inQueCount_);
            break;
        case evRxFlag:
            if (OnRxFlag) OnRxFlag(*this);
            break;
        case evTxEmpty:
            if (OnTxEmpty) OnTxEmpty(*this);
            break;
        }
    }
}

void TCommEventChars::setXonChar(char c) {
    owner_->setLineSetting(xon_, c);
}

void TCommEventChars::setXoffChar(char c) {
    owner_->setLineSetting(xoff_, c);
}

} // namespace corbel
