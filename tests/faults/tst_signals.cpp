// Signals against the programs run as users run them. The flash under the
// signals that used to end it half-way: corbel-cli flash as a separate
// process against the simulator on an unpaced line, each signal once before
// the first erase and once while the pages go out. Before: the run ends at
// once and nothing is erased. While writing: every page is written, and
// the program ends afterwards as the signal asked. Then: SIGTERM while a
// start-up message shows, and a trace that cannot be written.

#include <csignal>
#include <cstring>
#include <memory>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "sim/host.h"
#include "tests/support/containerfile.h"

using namespace corbel;

namespace {

constexpr int Pages = 40;

// A raw image with the unit's own name, so no question is asked.
QByteArray image() {
    QByteArray bytes = test::filler(256 * Pages, 11);
    bytes.replace(4, 13, QByteArray("\x05") + "CORBL" + "\x06" + "2.0.01");
    return bytes;
}

enum class Phase { BeforeErase, Writing };
// How the run must end.
enum class End { KilledBy, Completes, StoppedAfterLastPage };

} // namespace

Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(End)

class TestSignals : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void flashUnderSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<End>("end");
        QTest::newRow("SIGPIPE before the first erase")
            << SIGPIPE << Phase::BeforeErase << End::KilledBy;
        QTest::newRow("SIGPIPE while writing") << SIGPIPE << Phase::Writing << End::KilledBy;
        QTest::newRow("SIGHUP before the first erase")
            << SIGHUP << Phase::BeforeErase << End::KilledBy;
        QTest::newRow("SIGHUP while writing") << SIGHUP << Phase::Writing << End::KilledBy;
        QTest::newRow("SIGXFSZ before the first erase")
            << SIGXFSZ << Phase::BeforeErase << End::Completes;
        QTest::newRow("SIGXFSZ while writing") << SIGXFSZ << Phase::Writing << End::Completes;
        QTest::newRow("SIGTERM once while writing")
            << SIGTERM << Phase::Writing << End::StoppedAfterLastPage;
    }

    void flashUnderSignal() {
        QFETCH(int, signal);
        QFETCH(Phase, phase);
        QFETCH(End, end);

        sim::HostConfig config;
        config.baud = 0;
        config.broadcastMs = 0;
        config.promptRepeatMs = 200;
        sim::SimHost host(config);
        host.start();
        // Each reply a little late, so the write lasts long enough to be hit.
        host.withCore([](sim::SimCore& core) { core.faults.delayMs = 40; });

        const QString file = dir_.filePath("image.bin");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(image());
        }
        const QString trace = dir_.filePath("trace.txt");
        QFile::remove(trace);

        // The program's standard output and error go into a pipe of our own,
        // so that closing its end is what `| head` does.
        int out[2];
        QCOMPARE(::pipe2(out, O_CLOEXEC), 0);
        auto closeOut = qScopeGuard([&] {
            if (out[0] >= 0) ::close(out[0]);
            if (out[1] >= 0) ::close(out[1]);
        });
        QProcess p;
        // Before: the trace is full while the radio is still off. While
        // writing: a few pages into the trace.
        const rlim_t limit = signal != SIGXFSZ             ? RLIM_INFINITY
                             : phase == Phase::BeforeErase ? 100
                                                           : 16 * 1024;
        const int writeEnd = out[1];
        p.setChildProcessModifier([limit, writeEnd] {
            ::dup2(writeEnd, STDOUT_FILENO);
            ::dup2(writeEnd, STDERR_FILENO);
            // As a login shell starts it, whatever this test inherited.
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
        QStringList args{
            "--device", QString::fromStdString(host.path()), "flash", "--image", file, "--wait",
            "0"};
        if (signal == SIGXFSZ) args << "--trace" << trace;
        p.start(QStringLiteral(CORBEL_CLI_PATH), args);
        QVERIFY(p.waitForStarted());
        ::close(out[1]);
        out[1] = -1;
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        QByteArray output;
        auto read = [&] {
            char buffer[4096];
            ssize_t n;
            while (out[0] >= 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
                output.append(buffer, n);
        };
        const auto pid = static_cast<pid_t>(p.processId());

        auto pages = [&] {
            std::uint64_t n = 0;
            host.withCore([&](sim::SimCore& core) { n = core.pagesWritten; });
            return n;
        };
        auto hit = [&] {
            if (signal == SIGPIPE) {
                read();
                ::close(out[0]);
                out[0] = -1;
            } else if (signal != SIGXFSZ) {
                ::kill(pid, signal);
            }
        };

        if (phase == Phase::BeforeErase) {
            // The program waits for the radio to be switched on.
            QTRY_VERIFY_WITH_TIMEOUT((read(), output.contains("Switch the Corbel on")), 10000);
            if (signal == SIGXFSZ) QTest::qWait(700); // a flush of the trace has failed
            hit();
            QTest::qWait(100);
            host.powerOnBootloader();
        } else {
            host.powerOnBootloader();
            QTRY_VERIFY_WITH_TIMEOUT(pages() >= 3, 20000);
            hit();
        }
        // The read end stays open (but for SIGPIPE): keep it drained.
        QTRY_VERIFY_WITH_TIMEOUT((read(), p.state() == QProcess::NotRunning), 60000);
        read();

        std::uint64_t erased = 0, written = 0;
        bool whole = false;
        const QByteArray expected = image();
        host.withCore([&](sim::SimCore& core) {
            erased = core.sectorsErased;
            written = core.pagesWritten;
            whole = std::memcmp(core.flash.data() + 0x1000, expected.constData(),
                                static_cast<std::size_t>(expected.size())) == 0;
        });

        if (phase == Phase::BeforeErase && end == End::KilledBy) {
            QVERIFY2(p.exitStatus() == QProcess::CrashExit, output.constData());
            QCOMPARE(p.exitCode(), signal);
            QCOMPARE(erased, std::uint64_t(0));
            QCOMPARE(written, std::uint64_t(0));
            return;
        }
        // Every page went out.
        QCOMPARE(written, std::uint64_t(Pages));
        QVERIFY(whole);
        switch (end) {
        case End::KilledBy:
            QVERIFY2(p.exitStatus() == QProcess::CrashExit, output.constData());
            QCOMPARE(p.exitCode(), signal);
            break;
        case End::Completes:
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
            QVERIFY2(output.contains("New Firmware is loaded."), output.constData());
            // Said once, and the trace stopped there.
            QCOMPARE(output.count("file size limit"), 1);
            QVERIFY(QFileInfo(trace).size() <= (phase == Phase::BeforeErase ? 100 : 16 * 1024));
            break;
        case End::StoppedAfterLastPage:
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 130);
            QVERIFY2(output.contains("Press Ctrl-C again"), output.constData());
            QVERIFY2(output.contains("New Firmware is loaded."), output.constData());
            QVERIFY(output.contains("after the last page"));
            break;
        }
    }

    // A message at start-up (here: the trace file cannot be made) holds its
    // own event loop; SIGTERM still ends the program.
    void sigtermDuringStartupMessage() {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(CORBEL_PATH), {"--trace", dir_.filePath("no-such-folder/trace.txt"),
                                              "--port", "COM1=" + dir_.filePath("no-such-line")});
        QVERIFY(p.waitForStarted());
        QTest::qWait(1500); // the message box is up
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 10000);
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), SIGTERM);
    }

    // A trace that cannot be written says so once, and the work goes on.
    void traceThatCannotBeWritten() {
        sim::HostConfig config;
        config.baud = 0;
        config.broadcastMs = 100;
        sim::SimHost host(config);
        host.start();
        const QString device = QString::fromStdString(host.path());

        QProcess cli;
        cli.start(QStringLiteral(CORBEL_CLI_PATH),
                  {"--device", device, "--trace", "/dev/full", "status", "--wait", "2"});
        QVERIFY(cli.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(err.count("cannot write the trace to /dev/full"), 1);
        QVERIFY2(err.contains("Disk full"), qPrintable(err));
        QVERIFY(cli.readAllStandardOutput().contains("Supply"));

        // The window program on standard error; its port line says the same.
        QProcess window;
        window.start(QStringLiteral(CORBEL_PATH),
                     {"--trace", "/dev/full", "--port", "COM1=" + device});
        QVERIFY(window.waitForStarted());
        QByteArray windowErr;
        QTRY_VERIFY_WITH_TIMEOUT((windowErr += window.readAllStandardError(),
                                  windowErr.contains("Cannot write the trace to /dev/full")),
                                 10000);
        QTest::qWait(1200); // said once, not at every flush
        windowErr += window.readAllStandardError();
        window.kill(); // no settings written beside the program
        window.waitForFinished();
        QCOMPARE(windowErr.count("Cannot write the trace"), 1);
    }
};

QTEST_MAIN(TestSignals)
#include "tst_signals.moc"
