// TComm against pseudo-terminals: the test holds the master side and plays
// the transceiver.

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "bench/support/threadcpu.h"
#include "link/comm.h"

using namespace corbel;

namespace {

class Pty {
  public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    ~Pty() { hangUp(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool valid() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    void hangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    bool send(const QByteArray& bytes) {
        return ::write(master_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until n bytes have come or the time is up.
    QByteArray receive(int n, int timeoutMs = 2000) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < n && clock.elapsed() < timeoutMs) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, int(timeoutMs - clock.elapsed())) <= 0) break;
            char buf[256];
            const ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, int(r));
        }
        return got;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

struct Caught {
    QString message;
    int code = 0;
};

template <class F> Caught caught(F&& f) {
    try {
        f();
    } catch (const ECommError& e) {
        return {QString::fromStdString(e.what()), e.ErrorCode()};
    }
    return {QStringLiteral("(nothing raised)"), 0};
}

QString commText(const char* text, int code) {
    return QStringLiteral("%1 (Error: %2) ").arg(QLatin1String(text)).arg(code);
}

double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Opens a port on the slave of pty, set up as the main window sets it up.
void openOn(TComm& comm, const Pty& pty) {
    comm.setDeviceName(pty.slave());
    comm.setMonitorEvents(evRxChar | evTxEmpty);
    comm.setCharsTimeOut(0);
    comm.Open();
}

// Runs the event loop flat out (QTest::qWait naps between rounds, which
// would hide an event flood).
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Reads from the port until n bytes have come or two seconds have passed.
QByteArray readAll(TComm& comm, int n) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < n && clock.elapsed() < 2000) {
        std::uint8_t buf[64];
        const int r = comm.Read(buf, sizeof buf);
        if (r > 0)
            got.append(reinterpret_cast<char*>(buf), r);
        else
            QTest::qWait(5);
    }
    return got;
}

} // namespace

class TestComm : public QObject {
    Q_OBJECT
  private slots:
    void resolveDevice_data();
    void resolveDevice();
    void openFails_data();
    void openFails();
    void reopenAndEmptyRead();
    void refusedWhileOpen_data();
    void refusedWhileOpen();
    void busyPortRefused();
    void lineSettings();
    void receiveAndSend();
    void countIsTakenAtDispatch();
    void burstComesInFewHandOvers_data();
    void burstComesInFewHandOvers();
    void closeWhilePeerSends();
    void closeWithHandOverInFlight();
    void closeFromHandler();
    void peerHangsUp();
    void writeSendsEveryByte();
    void writeFailsWhenPeerNeverReads();
};

void TestComm::resolveDevice_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << "COM1" << false << "/dev/ttyS0";
    QTest::newRow("lower case COM16") << "com16" << false << "/dev/ttyS15";
    QTest::newRow("default Com2") << "Com2" << false << "/dev/ttyS1";
    QTest::newRow("mapped, any case") << "Com1" << true << "/dev/pts/3";
    QTest::newRow("unmapped beside a map") << "COM2" << true << "/dev/ttyS1";
    QTest::newRow("path") << "/dev/ttyUSB0" << false << "/dev/ttyUSB0";
    QTest::newRow("COM0 is a name") << "COM0" << false << "COM0";
    QTest::newRow("COM with letters") << "COMX" << false << "COMX";
}

void TestComm::resolveDevice() {
    QFETCH(QString, name);
    QFETCH(bool, mapped);
    QFETCH(QString, device);
    TComm comm;
    if (mapped) comm.setDeviceMap({{"COM1", "/dev/pts/3"}});
    QCOMPARE(QString::fromStdString(comm.resolveDevice(name.toStdString())), device);
}

void TestComm::openFails_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::newRow("missing device")
        << "missing" << commText("Error accessing specified device", ENOENT) << ENOENT;
    QTest::newRow("COM name mapped to a missing device")
        << "mapped" << commText("Error accessing specified device", ENOENT) << ENOENT;
    QTest::newRow("directory") << "directory"
                               << commText("Error accessing specified device", EISDIR) << EISDIR;
    QTest::newRow("regular file") << "file" << commText("Invalid device handle, access denied", -1)
                                  << -1;
}

void TestComm::openFails() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, code);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QTemporaryFile file;
    QVERIFY(file.open());

    TComm comm;
    if (kind == "missing") comm.setDeviceName(dir.filePath("ttyNone").toStdString());
    if (kind == "mapped") {
        comm.setDeviceMap({{"COM3", dir.filePath("ttyNone").toStdString()}});
        comm.setDeviceName("com3");
    }
    if (kind == "directory") comm.setDeviceName(dir.path().toStdString());
    if (kind == "file") comm.setDeviceName(file.fileName().toStdString());

    const Caught e = caught([&] { comm.Open(); });
    QCOMPARE(e.message, message);
    QCOMPARE(e.code, code);
    QVERIFY(!comm.isOpen());
    QVERIFY(!QFile::exists(dir.filePath("ttyNone"))); // never created
}

void TestComm::reopenAndEmptyRead() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    comm.Close(); // closed: nothing happens
    openOn(comm, pty);
    // Open on an open port closes first; otherwise our own lock would refuse it.
    const Caught again = caught([&] { comm.Open(); });
    QCOMPARE(again.message, QStringLiteral("(nothing raised)"));
    QVERIFY(comm.isOpen());
    QVERIFY(comm.isWatching());

    // A read that waited for a byte would never return here (none comes);
    // the bound only has to outlast a scheduler stall or two.
    std::uint8_t buf[16];
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(comm.Read(buf, sizeof buf), 0);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    comm.Close();
    QVERIFY(!comm.isOpen());
    QVERIFY(!comm.isWatching());
    QCOMPARE(comm.Read(buf, sizeof buf), -1);
    QCOMPARE(comm.Write(buf, 1), -1);
    comm.Close();
}

void TestComm::refusedWhileOpen_data() {
    QTest::addColumn<QString>("property");
    QTest::newRow("DeviceName") << "DeviceName";
    QTest::newRow("MonitorEvents") << "MonitorEvents";
    QTest::newRow("ReadBufSize") << "ReadBufSize";
    QTest::newRow("WriteBufSize") << "WriteBufSize";
}

void TestComm::refusedWhileOpen() {
    QFETCH(QString, property);
    Pty pty, other;
    QVERIFY(pty.valid() && other.valid());
    TComm comm;
    openOn(comm, pty);

    const Caught e = caught([&] {
        if (property == "DeviceName") comm.setDeviceName(other.slave());
        if (property == "MonitorEvents") comm.setMonitorEvents(AllCommEvents);
        if (property == "ReadBufSize") comm.setReadBufSize(100);
        if (property == "WriteBufSize") comm.setWriteBufSize(100);
    });
    QCOMPARE(e.message, QStringLiteral("Device already assigned (open) (Error: -1) "));
    QCOMPARE(e.code, -1);

    QCOMPARE(comm.DeviceName(), pty.slave());
    QCOMPARE(comm.MonitorEvents(), TCommEventType(evRxChar | evTxEmpty));
    QCOMPARE(comm.ReadBufSize(), 4096);
    QCOMPARE(comm.WriteBufSize(), 2048);
    // Still open on the old device.
    QVERIFY(comm.isOpen());
    const std::uint8_t ping[] = {'p'};
    QCOMPARE(comm.Write(ping, 1), 1);
    QCOMPARE(pty.receive(1), QByteArray("p"));
}

void TestComm::busyPortRefused() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm first, second;
    openOn(first, pty);

    const Caught e = caught([&] { openOn(second, pty); });
    QVERIFY2(e.code == EWOULDBLOCK || e.code == EBUSY, qPrintable(e.message));
    QCOMPARE(e.message, commText("Error accessing specified device", e.code));
    QVERIFY(!second.isOpen());
    QVERIFY(first.isOpen());

    // Released by Close.
    first.Close();
    second.Open();
    QVERIFY(second.isOpen());
}

void TestComm::lineSettings() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    // Closed: only stored, the line sees it at the next Open.
    comm.setBaudRate(cbr14400);
    QCOMPARE(comm.BaudRate(), cbr14400);
    const Caught atOpen = caught([&] { openOn(comm, pty); });
    QCOMPARE(atOpen.message, commText("Error updating DataControlBlock", EINVAL));
    QVERIFY(comm.isOpen()); // left open; the next Open or Close releases it

    comm.setBaudRate(cbr9600); // applied at once
    QCOMPARE(comm.BaudRate(), cbr9600);
    QCOMPARE(caught([&] { comm.setDatabits(da4); }).code, EINVAL);
    QCOMPARE(comm.Databits(), da4); // stored all the same
    // The same value again changes nothing and so raises nothing.
    QCOMPARE(caught([&] { comm.setDatabits(da4); }).code, 0);
    comm.setDatabits(da8);
    comm.setStopbits(sb20);
    comm.setStopbits(sb10);
    comm.EventChars().setXonChar(0x01);
    comm.EventChars().setXonChar(0x11);
    comm.setCharsTimeOut(250);
    comm.setCharsTimeOut(0);

    // Software flow control takes effect at once: the XON byte is eaten.
    comm.setFlowControl(fcSoftware);
    QVERIFY(pty.send("a\x11"
                     "b"));
    QCOMPARE(readAll(comm, 2), QByteArray("ab"));
    // And so does switching it off again: a raw 8-bit line both ways, no
    // CR/NL translation, no XON/XOFF eaten, no waiting for a line end.
    comm.setFlowControl(fcNone);
    const QByteArray bytes("\x02\x05\r\x11\x13\n\xff", 7);
    QVERIFY(pty.send(bytes));
    QCOMPARE(readAll(comm, 7), bytes);
    QCOMPARE(comm.Write(reinterpret_cast<const std::uint8_t*>(bytes.constData()), 7), 7);
    QCOMPARE(pty.receive(7), bytes);
}

void TestComm::receiveAndSend() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    QByteArray got;
    QList<int> counts;
    bool allOnMain = true;
    int txEmpty = 0;
    comm.OnRxChar = [&](TCustomComm& sender, int count) {
        allOnMain = allOnMain && onMainThread() && &sender == &comm;
        counts << count;
        std::uint8_t buf[64];
        const int n = sender.Read(buf, sizeof buf);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), n);
    };
    comm.OnTxEmpty = [&](TCustomComm&) {
        allOnMain = allOnMain && onMainThread();
        ++txEmpty;
    };
    openOn(comm, pty);

    QVERIFY(pty.send("hello"));
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("hello"), 2000);
    QCOMPARE(counts.value(0), 5);
    QVERIFY(allOnMain);
    QCOMPARE(txEmpty, 0); // nothing written yet

    const std::uint8_t frame[] = {0x02, 0x05, 0x09, 0x5c};
    QCOMPARE(comm.Write(frame, 4), 4);
    QCOMPARE(pty.receive(4), QByteArray("\x02\x05\x09\x5c", 4));
    QTRY_COMPARE_WITH_TIMEOUT(txEmpty, 1, 2000);
    runEventLoop(50);
    QCOMPARE(txEmpty, 1); // once per write, not for as long as there is room
    QVERIFY(allOnMain);
}

void TestComm::countIsTakenAtDispatch() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    QList<int> counts;
    bool take = false;
    QByteArray got;
    comm.OnRxChar = [&](TCustomComm& sender, int count) {
        counts << count;
        if (!take) return; // leave the bytes for the next event
        std::uint8_t buf[64];
        const int n = sender.Read(buf, sizeof buf);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), n);
    };
    openOn(comm, pty);

    QVERIFY(pty.send("abc"));
    QTRY_VERIFY_WITH_TIMEOUT(!counts.isEmpty(), 2000);
    QCOMPARE(counts.first(), 3);
    // Bytes left behind come back with the next event, together with what
    // arrived since.
    QVERIFY(pty.send("defg"));
    QTRY_COMPARE_WITH_TIMEOUT(counts.last(), 7, 2000);
    // A handler that takes nothing gets events at a gentle pace, not a flood.
    const int before = int(counts.size());
    runEventLoop(200);
    QVERIFY2(counts.size() - before < 40, qPrintable(QString::number(counts.size() - before)));
    take = true;
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("abcdefg"), 2000);
    QCOMPARE(counts.last(), 7);
    counts.clear();
    runEventLoop(50);
    QVERIFY(counts.isEmpty()); // queue emptied: no more events
}

void TestComm::burstComesInFewHandOvers_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("endless");
    // A broadcast's 44 bytes, a character time apart as a 9600-baud line
    // brings them: handed over once the line falls quiet, not byte by byte.
    QTest::newRow("a broadcast") << 44 << false;
    // A line that never falls quiet still hands over as it goes.
    QTest::newRow("a line that does not fall quiet") << 800 << true;
}

void TestComm::burstComesInFewHandOvers() {
    QFETCH(int, bytes);
    QFETCH(bool, endless);
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    QByteArray got;
    int handOvers = 0;
    std::atomic<bool> writing{true};
    bool duringWrite = false;
    comm.OnRxChar = [&](TCustomComm& sender, int) {
        ++handOvers;
        duringWrite = duringWrite || writing.load();
        std::uint8_t buf[256];
        const int n = sender.Read(buf, sizeof buf);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), n);
    };
    comm.setHandOverPerBurst(true); // as at rest
    openOn(comm, pty);

    QByteArray sent;
    for (int i = 0; i < bytes; ++i) sent.append(char(i * 7));
    std::thread writer([&] {
        for (int i = 0; i < bytes; ++i) {
            pty.send(sent.mid(i, 1));
            const timespec gap{0, 500'000}; // half a character time
            ::nanosleep(&gap, nullptr);
        }
        writing.store(false);
    });
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent.size(), 10000);
    writer.join();
    QCOMPARE(got, sent); // every byte, in order
    if (endless) {
        // About 400 ms of bytes: the hand-overs come while they do.
        QVERIFY(duringWrite);
        QVERIFY(handOvers >= 2);
    } else {
        // Byte by byte would be 44; a writer that the machine holds up for
        // more than a character time splits the burst, now and then.
        QVERIFY2(handOvers < bytes / 2, qPrintable(QString::number(handOvers)));
    }
}

void TestComm::closeWhilePeerSends() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    int received = 0;
    comm.OnRxChar = [&](TCustomComm& sender, int) {
        std::uint8_t buf[32]; // takes less than arrives, so events keep coming
        const int n = sender.Read(buf, sizeof buf);
        if (n > 0) received += n;
    };
    openOn(comm, pty);

    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const char chunk[64] = {};
        while (!stop.load()) {
            if (::write(pty.master(), chunk, sizeof chunk) >= 0) continue;
            pollfd p{pty.master(), POLLOUT, 0};
            ::poll(&p, 1, 10);
            if (p.revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(received > 2000, 3000);

    QElapsedTimer clock;
    clock.start();
    comm.Close();
    const qint64 took = clock.elapsed();
    stop.store(true);
    writer.join();
    QVERIFY(!comm.isOpen());
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    const int atClose = received;
    QCoreApplication::processEvents();
    QCOMPARE(received, atClose); // nothing dispatched after Close
}

void TestComm::closeWithHandOverInFlight() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    int calls = 0;
    QByteArray got;
    comm.OnRxChar = [&](TCustomComm& sender, int) {
        ++calls;
        std::uint8_t buf[16];
        const int n = sender.Read(buf, sizeof buf);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), n);
    };
    openOn(comm, pty);

    QVERIFY(pty.send("x"));
    // Give the thread time to post and block on the hand-over, without
    // letting the main thread serve it.
    QThread::msleep(50);
    QElapsedTimer clock;
    clock.start();
    comm.Close();
    QVERIFY(clock.elapsed() < 1000);

    // The old hand-over is still queued when the port opens again; it must
    // not be taken for the new thread's.
    openOn(comm, pty);
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
    // What was left in the input queue went with the old thread.
    QVERIFY(pty.send("y"));
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("y"), 2000);
}

void TestComm::closeFromHandler() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    int calls = 0;
    comm.OnRxChar = [&](TCustomComm& sender, int) {
        ++calls;
        sender.Close();
    };
    openOn(comm, pty);
    QVERIFY(pty.send("z"));
    QTRY_VERIFY_WITH_TIMEOUT(!comm.isOpen(), 2000);
    QCOMPARE(calls, 1);
    comm.OnRxChar = nullptr;
    openOn(comm, pty);
    QVERIFY(comm.isWatching());
}

void TestComm::peerHangsUp() {
    auto pty = std::make_unique<Pty>();
    QVERIFY(pty->valid());
    TComm comm;
    int calls = 0;
    comm.OnRxChar = [&](TCustomComm& sender, int) {
        ++calls;
        std::uint8_t buf[16];
        sender.Read(buf, sizeof buf);
    };
    openOn(comm, *pty);
    QVERIFY(comm.isWatching());

    int ended = 0;
    QObject::connect(&comm, &TCustomComm::watchEnded, [&] { ++ended; });
    pty->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!comm.isWatching(), 2000);
    QVERIFY(comm.isOpen());
    // Said at once, so the link clock need not look every tick.
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 2000);

    // Fault check, not a speed figure: a thread spinning on the hang-up
    // takes a whole core (a third of one on a loaded machine), one that
    // polls the dead line in short naps wakes dozens of times in 300 ms.
    // Resting, the process uses well under 1 % and wakes for the loop's
    // own timer.
    std::map<pid_t, long> wakeups;
    bench::programWakeupsSince(wakeups, 0);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    runEventLoop(300);
    const double share = (cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
    const long woken = bench::programWakeupsSince(wakeups, 0);
    QVERIFY2(share < 0.1, qPrintable(QString::number(share)));
    QVERIFY2(woken <= 10, qPrintable(QString::number(woken)));

    std::uint8_t buf[16] = {};
    const int r = comm.Read(buf, sizeof buf);
    QVERIFY(r == 0 || r == -1);
    comm.Write(buf, 4); // result ignored, as the program does; must not hang or crash
    comm.Close();
    QVERIFY(!comm.isOpen());

    Pty fresh;
    QVERIFY(fresh.valid());
    openOn(comm, fresh);
    QVERIFY(fresh.send("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 2000);
}

// More than the pseudo-terminal's buffer takes at once: a write that took
// only part would lose the rest.
void TestComm::writeSendsEveryByte() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    openOn(comm, pty);
    QByteArray big(200000, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7);

    QByteArray got;
    std::thread reader([&] { got = pty.receive(int(big.size()), 10000); });
    const int n =
        comm.Write(reinterpret_cast<const std::uint8_t*>(big.constData()), int(big.size()));
    reader.join();
    QCOMPARE(n, int(big.size()));
    QCOMPARE(got.size(), big.size());
    QVERIFY(got == big);
}

void TestComm::writeFailsWhenPeerNeverReads() {
    Pty pty;
    QVERIFY(pty.valid());
    TComm comm;
    openOn(comm, pty);
    QByteArray big(1 << 20, 'x');
    QElapsedTimer clock;
    clock.start();
    const int n =
        comm.Write(reinterpret_cast<const std::uint8_t*>(big.constData()), int(big.size()));
    const qint64 took = clock.elapsed();
    QCOMPARE(n, -1);
    // Gives up at the port's write time-out, not at once and not never.
    QVERIFY2(took >= WriteTimeoutMs - 50 && took < WriteTimeoutMs + 1500,
             qPrintable(QString::number(took)));
}

QTEST_GUILESS_MAIN(TestComm)
#include "tst_comm.moc"
