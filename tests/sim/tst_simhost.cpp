// The simulator host on a real pseudo-terminal, seen from a client fd as
// the program would see it.

#include <QtTest>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "sim/host.h"

using corbel::sim::HostConfig;
using corbel::sim::SimCore;
using corbel::sim::SimHost;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

const Bytes kRequestStatus{0x02, 0x05, 0x80, 0xD5};
const Bytes kRequestScreen{0x02, 0x05, 0x85, 0xD0};

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The program's end of the line.
class Client {
  public:
    explicit Client(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Client() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void write(const Bytes& b) const {
        QCOMPARE(::write(fd, b.data(), b.size()), ssize_t(b.size()));
    }
    // Reads until n bytes came or timeoutMs passed without any.
    Bytes read(std::size_t n, int timeoutMs = 3000) const {
        Bytes got;
        std::uint8_t buf[1024];
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) break;
            const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    int fd = -1;
};

HostConfig unpaced() {
    HostConfig c;
    c.baud = 0;
    c.broadcastMs = 0;
    return c;
}

} // namespace

class TestSimHost : public QObject {
    Q_OBJECT
  private slots:
    void broadcastReachesClient();
    void answersAndSurvivesClientReopen();
    void pacedOutputTakesLineTime();
    void pacedInputTakesLineTime();
    void replyStartsWhenRequestEndsOnTheLine();
    void delayAndChunkFaults();
    void bootloaderPromptRepeatsUntilAnswered();
    void hangUpIsSeenByClient();
};

void TestSimHost::broadcastReachesClient() {
    HostConfig c = unpaced();
    c.broadcastMs = 50;
    SimHost host(c);
    const std::string path = host.start();
    QVERIFY(path.rfind("/dev/pts/", 0) == 0);
    QCOMPARE(host.path(), path);
    Client client(path);
    QVERIFY(client.fd >= 0);
    const Bytes b = client.read(44);
    QCOMPARE(b.size(), std::size_t(44));
    QCOMPARE(Bytes(b.begin(), b.begin() + 3), (Bytes{0x02, 0x05, 0x00}));
}

void TestSimHost::answersAndSurvivesClientReopen() {
    SimHost host(unpaced());
    const std::string path = host.start();
    {
        Client client(path);
        client.write(kRequestStatus);
        QCOMPARE(client.read(16).size(), std::size_t(16));
    }
    // The program closed its side; the host must not take that as a hang-up.
    Client again(path);
    again.write(kRequestStatus);
    const Bytes b = again.read(16);
    QCOMPARE(b.size(), std::size_t(16));
    QCOMPARE(b[2], std::uint8_t(0x02));
    QCOMPARE(host.bytesReceived(), std::uint64_t(8));
    // The host counts what it sent after the write, so the client may read first.
    QVERIFY(host.waitBytesSent(32, std::chrono::seconds(2)));
    QCOMPARE(host.bytesSent(), std::uint64_t(32));
    std::uint64_t commands = 0;
    host.withCore([&](SimCore& core) { commands = core.commandsReceived; });
    QCOMPARE(commands, std::uint64_t(2));
}

void TestSimHost::pacedOutputTakesLineTime() {
    HostConfig c;
    c.baud = 9600;
    c.broadcastMs = 0;
    SimHost host(c);
    Client client(host.start());
    const auto t0 = Clock::now();
    const double cpu0 = cpuSeconds();
    client.write(kRequestScreen);
    const Bytes screen = client.read(923);
    const double wall = secondsSince(t0);
    const double cpu = cpuSeconds() - cpu0;
    QCOMPARE(screen.size(), std::size_t(923));
    QVERIFY2(wall > 0.5, "output not paced");
    QVERIFY2(cpu < 0.5 * wall, "the host spins while pacing");
}

void TestSimHost::pacedInputTakesLineTime() {
    HostConfig c;
    c.baud = 9600;
    c.broadcastMs = 0;
    c.startInBootloader = true;
    SimHost host(c);
    Client client(host.start());
    QCOMPARE(client.read(3), (Bytes{'O', 'K', 0x0D}));
    client.write({0x1B, 0x1B, 'Q', 'Z', 'X', 'V'});
    QCOMPARE(client.read(1), Bytes{'#'});
    client.write({'E', 1});
    QCOMPARE(client.read(1), Bytes{0x0D});

    // A 263-byte page takes about 274 ms to arrive at 9600 baud.
    Bytes page{'W', 0x00, 0x00, 0x10, 0x00};
    page.resize(5 + 256, 0xA4); // any bytes: sums are not checked here
    page.push_back(0);
    page.push_back(0);
    host.withCore([](SimCore& core) { core.faults.refuseBadSum = false; });
    const auto t0 = Clock::now();
    client.write(page);
    QCOMPARE(client.read(1), Bytes{0x0D});
    const double wall = secondsSince(t0);
    QVERIFY2(wall > 0.2, "input not paced");
    std::uint64_t pages = 0;
    host.withCore([&](SimCore& core) { pages = core.pagesWritten; });
    QCOMPARE(pages, std::uint64_t(1));
}

// The simulator's thread may get round to a request late; its reply must
// still start on the line one byte time after the request's last byte, or
// every exchange would be longer than the line by the thread's lateness.
void TestSimHost::replyStartsWhenRequestEndsOnTheLine() {
    using corbel::sim::LineEvent;
    HostConfig c;
    c.baud = 9600;
    c.broadcastMs = 0;
    std::vector<LineEvent> events; // the host's thread adds to it under the host's lock
    events.reserve(64);
    c.lineTrace = [&events](const LineEvent& e) {
        if (events.size() < events.capacity()) events.push_back(e);
    };
    SimHost host(c);
    Client client(host.start());
    client.write(kRequestStatus);
    // Once the host has read the request (its pacing starts there), keeps
    // its thread away while the request finishes on the line.
    QVERIFY(host.waitBytesReceived(kRequestStatus.size(), std::chrono::seconds(2)));
    host.withCore([](SimCore&) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
    QCOMPARE(client.read(16).size(), std::size_t(16));
    QVERIFY(host.waitBytesSent(16, std::chrono::seconds(2)));
    std::vector<LineEvent> seen;
    host.withCore([&](SimCore&) { seen = events; });
    const LineEvent* lastFed = nullptr;
    const LineEvent* firstWritten = nullptr;
    for (const LineEvent& e : seen) {
        if (e.kind == LineEvent::Fed && !firstWritten) lastFed = &e;
        if (e.kind == LineEvent::Written && !firstWritten) firstWritten = &e;
    }
    QVERIFY(lastFed && firstWritten);
    QVERIFY2(lastFed->at - lastFed->dueLast > std::chrono::milliseconds(5),
             "the host was not held up: the case is not shown");
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / 9600);
    QCOMPARE((firstWritten->dueFirst - lastFed->dueLast).count(), byteTime.count());
}

void TestSimHost::delayAndChunkFaults() {
    SimHost host(unpaced());
    Client client(host.start());
    host.withCore([](SimCore& core) { core.faults.delayMs = 150; });
    auto t0 = Clock::now();
    client.write(kRequestStatus);
    QCOMPARE(client.read(16).size(), std::size_t(16));
    QVERIFY(secondsSince(t0) >= 0.14);

    // Ten pieces of 100 bytes with a gap after each.
    host.withCore([](SimCore& core) {
        core.faults.delayMs = 0;
        core.faults.chunk = 100;
    });
    t0 = Clock::now();
    client.write(kRequestScreen);
    QCOMPARE(client.read(923).size(), std::size_t(923));
    QVERIFY(secondsSince(t0) >= 9 * 0.002);
}

void TestSimHost::bootloaderPromptRepeatsUntilAnswered() {
    HostConfig c = unpaced();
    c.promptRepeatMs = 50;
    SimHost host(c);
    Client client(host.start());
    host.powerOnBootloader();
    // The program may start listening late: the prompt comes again.
    QCOMPARE(client.read(9), (Bytes{'O', 'K', 0x0D, 'O', 'K', 0x0D, 'O', 'K', 0x0D}));
    client.write({0x1B, 0x1B, 'Q', 'Z', 'X', 'V'});
    Bytes b = client.read(1);
    while (b == Bytes{'O'} || b == Bytes{'K'} || b == Bytes{0x0D}) b = client.read(1);
    QCOMPARE(b, Bytes{'#'});
    QVERIFY(client.read(1, 200).empty()); // no more prompts once answered

    host.powerOnNormal();
    client.write(kRequestStatus);
    QCOMPARE(client.read(16).size(), std::size_t(16));
}

void TestSimHost::hangUpIsSeenByClient() {
    SimHost host(unpaced());
    Client client(host.start());
    host.hangUp();
    pollfd p{client.fd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 2000), 1);
    QVERIFY(p.revents & POLLHUP);
    host.stop();
    host.stop(); // twice is fine
}

QTEST_GUILESS_MAIN(TestSimHost)
#include "tst_simhost.moc"
