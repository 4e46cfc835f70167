// The whole program against a misbehaving transceiver: every fault of the
// simulator during idle, an upload, a download and a firmware update, on a
// real pseudo-terminal with the real serial port and its event thread.
// Each row must end with the message the user is owed, report no error,
// and leave the program at rest afterwards, also while a failed transfer
// waits for Cancel: its own threads (the simulator's thread left out) wake
// no more often than its ticks and the line call for, and use far less
// than the whole core a spinning wait takes. These are fault checks that a
// busy machine cannot trip; the shares themselves are figures, printed by
// bench_faults. The line is unpaced, so only the program's own time-outs
// cost time.

#include <algorithm>
#include <map>
#include <memory>

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "bench/support/threadcpu.h"
#include "core/program.h"
#include "firmware/updatedialog.h"
#include "freqlist/status.h"
#include "sim/host.h"
#include "tests/support/containerfile.h"

using namespace corbel;

namespace {

// At rest the program's threads use well under 1 % of a core; a wait that
// spins takes close to 100 % (a third of a core at worst on a loaded
// machine), one that naps in short slices wakes hundreds of times a second.
constexpr double RestingPercent = 10.0;
// Wake-ups allowed for what was due in the measurement (each tick, each
// window of the meter, each hand-over of received bytes): twice that and a
// little more. A wait that naps for 1 ms wakes about 300 times in the 300 ms
// measured, against some 40 allowed.
constexpr int WakeupsPerDue = 2;
constexpr int SpareWakeups = 10;
constexpr int WindowMs = 100;    // how long the share is measured, three times
constexpr int FaultChannel = 98; // transfers: faults start at this channel
constexpr int FaultPage = 5;     // firmware: faults start after this page
constexpr int DataPages = 12;    // pages of the test image that are not blank
constexpr int Page = 256;
// The firmware dialog's 10 ms step runs every 4 ms here, so its 2 s page
// write time-out lasts 0.8 s; its 500 ms detection period every 50 ms.
constexpr int FastStepMs = 4;
constexpr int FastPeriodMs = 50;

const QStringList UpdateHead = {"Attempting chip identification", "Chip ID: 40/A1/B2/1F",
                                "Chip ID is correct", "Sending new Corbel firmware..."};
const QStringList UpdateTail = {
    "New Firmware is loaded.", "Finished...", "Disconnect RS232 link from device",
    "and restart device to verify operation.", "Repeat programming if required."};

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// An image named as the simulated unit's application, data in the first
// DataPages pages only, so an update writes few pages.
QByteArray testImage() {
    QByteArray image(0x20000, '\xFF');
    image.replace(0, DataPages * Page, test::filler(DataPages * Page, 7));
    image.replace(4, 13, QByteArray("\x05") + "CORBL" + "\x06" + "9.9.99");
    return image;
}

QByteArray channelBytes(int n) {
    ChannelRecord r{};
    r.frequency = 118000 + 25 * n;
    r.nameLength = 6;
    r.typeLength = 6;
    const QByteArray name = QByteArray::number(n).rightJustified(6, 'N');
    std::memcpy(r.name, name.constData(), 6);
    std::memcpy(r.type, "TWRAPP", 6);
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
}

// How the program rested while it was measured.
struct Rest {
    double percent = 100; // CPU share of its threads, the quietest window
    long wakeups = 0;     // times its threads blocked and woke again
    long due = 0;         // wake-ups its ticks, the meter and the line called for

    bool atRest() const {
        return percent <= RestingPercent && wakeups <= WakeupsPerDue * due + SpareWakeups;
    }
    QString text() const {
        return QString("%1 % of a core, %2 wake-ups for %3 due").arg(percent).arg(wakeups).arg(due);
    }
};

// The whole program on the simulator's line, in a folder of its own.
struct Rig {
    Rig(const sim::HostConfig& config, const QString& executable) : host(onLink(config, lineDir)) {
        const std::set<pid_t> before = bench::threadIds();
        host.start();
        // The program opens the line by a link that goes with a hang-up: by
        // its /dev/pts name it would look for it again once a second, and
        // open the next pseudo-terminal of that number, another test's line.
        const std::string path = linkPath(lineDir);
        simThread = bench::newThread(before, bench::threadIds());
        program.executableDirectory = dir.path() + '/';
        program.executablePath = executable;
        program.commandLinePorts["COM1"] = path;
        program.showMessage = [this](const QString& t) { messages << t; };
        program.showErrorReport = [this](const QString& t) { errors << t; };
        windows = CreateWindows(program);
        windows->mainWindow->show();
        // What the program is due to wake for: its link clock and the
        // received bytes handed over to it.
        QObject::connect(windows->mainWindow->Timer2, &QTimer::timeout, [this] { ++ticks_; });
        auto received = program.comm.OnRxChar;
        program.comm.OnRxChar = [this, received](TCustomComm& sender, int count) {
            ++handOvers_;
            bytes_ += count;
            if (received) received(sender, count);
        };
    }
    ~Rig() {
        windows.reset();
        host.stop();
    }
    TForm1& form1() const { return *windows->mainWindow; }

    // How the program rests, measured by `meter` in windows of WindowMs
    // while the program's own loop runs (a wait, or the idle event loop).
    void startMeter() {
        windows_ = 0;
        rest = Rest{};
        wall0_ = bench::seconds(CLOCK_MONOTONIC);
        cpu0_ = bench::programCpuSeconds(simThread);
        wakeups_.clear();
        bench::programWakeupsSince(wakeups_, simThread);
        ticks0_ = ticks_;
        handOvers0_ = handOvers_;
        bytes0_ = bytes_;
        meter.setTimerType(Qt::PreciseTimer);
        meter.start(WindowMs);
    }
    // Ends one window; true once all are done. The quietest of three
    // shares, so that one repaint is not taken for a program that keeps
    // working.
    bool nextWindow() {
        const double wall = bench::seconds(CLOCK_MONOTONIC);
        const double cpu = bench::programCpuSeconds(simThread);
        rest.percent = std::min(rest.percent, 100.0 * (cpu - cpu0_) / (wall - wall0_));
        wall0_ = wall;
        cpu0_ = cpu;
        if (++windows_ < 3) return false;
        meter.stop();
        rest.wakeups = bench::programWakeupsSince(wakeups_, simThread);
        // A hand-over wakes the port's thread and the main thread, and the
        // port's thread again once the main thread has taken it; while the
        // burst it carries comes, the port's thread looks once a character.
        rest.due =
            (ticks_ - ticks0_) + windows_ + 3 * (handOvers_ - handOvers0_) + (bytes_ - bytes0_);
        return true;
    }
    // How the program rests while the main event loop runs idle.
    Rest restingNow() {
        runEventLoopFor(50);
        QEventLoop loop;
        QObject::connect(&meter, &QTimer::timeout, &loop, [&] {
            if (nextWindow()) loop.quit();
        });
        startMeter();
        loop.exec();
        meter.disconnect(&loop);
        return rest;
    }
    // The line falls quiet (or stays gone), then the program must rest.
    Rest restAfterwards() {
        host.withCore([](sim::SimCore& c) { c.faults.silent = true; });
        // What was already on its way arrives (slowly, in single bytes).
        QElapsedTimer settling;
        settling.start();
        for (std::uint64_t sent = ~0ull; sent != host.bytesSent() && settling.elapsed() < 5000;) {
            sent = host.bytesSent();
            runEventLoopFor(50);
        }
        return restingNow();
    }

    static std::string linkPath(const QTemporaryDir& folder) {
        return folder.filePath("radio").toStdString();
    }
    static sim::HostConfig onLink(sim::HostConfig config, const QTemporaryDir& folder) {
        config.linkPath = linkPath(folder);
        return config;
    }

    QTemporaryDir lineDir; // before host: its link lies here
    sim::SimHost host;
    pid_t simThread = 0;
    QTemporaryDir dir;
    Program program;
    std::unique_ptr<Windows> windows;
    QStringList messages;
    QStringList errors;
    QTimer meter;
    Rest rest;

  private:
    int windows_ = 0;
    double wall0_ = 0, cpu0_ = 0;
    std::map<pid_t, long> wakeups_;
    long ticks_ = 0, ticks0_ = 0;
    long handOvers_ = 0, handOvers0_ = 0;
    long bytes_ = 0, bytes0_ = 0; // handed over
};

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString executable_; // a program file carrying the test image
    QByteArray image_;

    // Puts the fault on the line. value: k, a byte count or milliseconds.
    static void apply(Rig& rig, const QString& fault, int value, bool bootloader) {
        if (fault == "hang-up") {
            rig.host.hangUp();
            return;
        }
        rig.host.withCore([&](sim::SimCore& c) {
            if (fault == "silence") c.faults.silent = true;
            // The bootloader's replies are not frames and the simulator drops
            // none of them by dropEvery: the k-th page reply from here is
            // the dropped one.
            if (fault == "drop every k-th reply" && bootloader)
                c.faults.noCrAtPage = static_cast<int>(c.pagesWritten) + value - 1;
            if (fault == "drop every k-th reply" && !bootloader) c.faults.dropEvery = value;
            if (fault == "garbage between frames") c.faults.garbage = value;
            if (fault == "single bytes") c.faults.chunk = 1;
            if (fault.startsWith("delay")) c.faults.delayMs = value;
        });
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        image_ = testImage();
        executable_ = dir_.filePath("corbel");
        QFile f(executable_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray file = test::filler(20000, 3) + test::container(image_);
        QCOMPARE(f.write(file), file.size());
    }

    void matrix_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("outcome");
        const QString online = "Device Online", offline = "Device Offline";
        const QString done = "Done", fail = "Data link fail";
        const QString& loaded = UpdateTail.first();
        const QString writeFailed = "Program write failed - please repeat";
        // One try waits 10 ticks (180 to 200 ms), a command 3 tries; a page
        // write waits 200 steps for its CR (0.8 s here). Ticks and steps
        // that a busy machine delays only make a wait longer, so delays
        // "above" a wait are well above it. No outcome: no row.
        // The bootloader dialogue has no frames: the simulator's garbage
        // does not reach it, and one dropped page reply stands for dropping.
        struct Fault {
            const char* name;
            int value;
            QString idle, transfer, firmware;
        };
        const Fault faults[] = {
            {"silence", 0, offline, fail, writeFailed},
            {"drop every k-th reply", 3, online, done, writeFailed},
            {"garbage between frames", 9, online, done, loaded},
            {"single bytes", 1, online, done, loaded},
            {"delay below one try", 100, online, done, loaded},
            {"delay above one try", 300, online, done, loaded},
            {"delay above all tries", 1500, online, fail, {}},
            {"delay above the page write time-out", 2000, {}, {}, writeFailed},
            {"hang-up", 0, offline, fail, writeFailed},
        };
        for (const Fault& f : faults) {
            auto row = [&](const char* phase, const QString& outcome) {
                if (!outcome.isEmpty())
                    QTest::addRow("%s, %s", phase, f.name) << phase << f.name << f.value << outcome;
            };
            row("idle", f.idle);
            row("upload", f.transfer);
            row("download", f.transfer);
            row("firmware", f.firmware);
        }
    }

    void matrix() {
        QFETCH(QString, phase);
        QFETCH(QString, fault);
        QFETCH(int, value);
        QFETCH(QString, outcome);

        sim::HostConfig config;
        config.baud = 0;
        config.broadcastMs = phase == "idle" ? 100 : 0;
        Rig rig(config, executable_);
        QVERIFY(rig.program.link.portAvailable());

        if (phase == "idle") {
            QTRY_COMPARE_WITH_TIMEOUT(rig.form1().Label2->text(), QString("Device Online"), 3000);
            apply(rig, fault, value, false);
            // Let a broadcast sent under the fault arrive (none will when
            // the line is dead; a delayed one comes after its delay), then
            // run the link clock about seven times faster than Timer2 for
            // 150 ticks: more than the 125 to 150 ticks without a broadcast
            // that make the radio offline.
            const int arrivalMs = 500 + (fault.startsWith("delay") ? value : 0);
            const std::uint64_t sent0 = rig.host.bytesSent();
            QElapsedTimer waited;
            waited.start();
            while (rig.host.bytesSent() < sent0 + 44 && waited.elapsed() < arrivalMs)
                runEventLoopFor(10);
            runEventLoopFor(20);
            rig.form1().Timer2->stop();
            QTimer clock;
            clock.setTimerType(Qt::PreciseTimer);
            int ticks = 0;
            QObject::connect(&clock, &QTimer::timeout, [&] {
                if (++ticks <= 150) rig.form1().Timer2Timer();
            });
            clock.start(3);
            QTRY_VERIFY_WITH_TIMEOUT(ticks >= 150, 5000);
            clock.stop();
            rig.form1().Timer2->start();
            QCOMPARE(rig.form1().Label2->text(), outcome);
        } else if (phase == "upload" || phase == "download") {
            const bool upload = phase == "upload";
            if (upload) {
                for (int n = 0; n < 100; ++n)
                    std::memcpy(&rig.program.table[static_cast<std::size_t>(n)],
                                channelBytes(n).constData(), 20);
            } else {
                rig.host.withCore([](sim::SimCore& c) {
                    for (int n = 0; n < 100; ++n)
                        std::memcpy(c.channels[static_cast<std::size_t>(n)].data(),
                                    channelBytes(n).constData(), 20);
                });
            }
            TForm9& status = rig.windows->transferStatus();
            const QString faultText =
                QString(upload ? "Uploading channel %1" : "Downloading channel %1")
                    .arg(FaultChannel);
            QString last;
            Rest waiting;
            bool waited = false;
            // Measured while the transfer itself waits, then Cancel.
            QObject::connect(&rig.meter, &QTimer::timeout, [&] {
                if (!rig.nextWindow()) return;
                waiting = rig.rest;
                waited = true;
                status.Button1->click();
            });
            QObject::connect(status.Edit1, &QLineEdit::textChanged, [&](const QString& text) {
                last = text;
                if (text == faultText) apply(rig, fault, value, false);
                if (text == "Data link fail") rig.startMeter();
            });
            if (upload)
                rig.form1().Uploadtodevice1Click();
            else
                rig.form1().Downloadfromdevice1Click();
            rig.meter.disconnect();
            QCOMPARE(last, outcome);
            QVERIFY(!status.isVisible());
            if (outcome == "Data link fail") {
                QVERIFY(waited);
                if (qEnvironmentVariableIsSet("TST_FAULTS_SHARES"))
                    qInfo("CPU share waiting for Cancel %.3f %%; %ld wake-ups for %ld due",
                          waiting.percent, waiting.wakeups, waiting.due);
                QVERIFY2(waiting.atRest(), qPrintable("waiting for Cancel: " + waiting.text()));
            } else {
                // Every channel went through unshifted.
                rig.host.withCore([&](sim::SimCore& c) {
                    for (int n = 0; n < 100; ++n) {
                        const QByteArray want = channelBytes(n);
                        const auto* got =
                            upload ? c.channels[static_cast<std::size_t>(n)].data()
                                   : reinterpret_cast<const std::uint8_t*>(
                                         &rig.program.table[static_cast<std::size_t>(n)]);
                        QVERIFY2(std::memcmp(got, want.constData(), 18) == 0,
                                 qPrintable(QString("channel %1").arg(n)));
                    }
                });
            }
        } else {
            TForm11& form = rig.windows->firmwareUpdate();
            form.Timer1->setInterval(FastStepMs);
            form.Timer2->setInterval(FastPeriodMs);
            rig.program.link.setBootloaderMode(true);
            form.show();
            rig.host.powerOnBootloader();
            QTRY_VERIFY_WITH_TIMEOUT(form.Button1->isEnabled(), 5000);
            bool applied = false;
            QObject::connect(form.Gauge1, &QProgressBar::valueChanged, [&](int v) {
                if (!applied && v == Page * FaultPage) {
                    applied = true;
                    apply(rig, fault, value, true);
                }
            });
            form.Button1Click();
            QVERIFY(applied);
            const QStringList lines = form.PM->toPlainText().split('\n');
            QCOMPARE(lines, UpdateHead + (outcome == UpdateTail.first() ? UpdateTail
                                                                        : QStringList{outcome}));
            QVERIFY(!form.Button1->isEnabled());
            QVERIFY(!form.Timer1->isActive() && !form.Timer2->isActive());
            if (outcome == UpdateTail.first()) {
                rig.host.withCore([&](sim::SimCore& c) {
                    QVERIFY(std::memcmp(c.flash.data() + 0x1000, image_.constData(),
                                        DataPages * Page) == 0);
                });
            }
        }

        const Rest afterwards = rig.restAfterwards();
        if (qEnvironmentVariableIsSet("TST_FAULTS_SHARES"))
            qInfo("CPU share afterwards %.3f %%; %ld wake-ups for %ld due", afterwards.percent,
                  afterwards.wakeups, afterwards.due);
        QVERIFY2(afterwards.atRest(), qPrintable("afterwards: " + afterwards.text()));
        QCOMPARE(rig.errors, QStringList{});
        QCOMPARE(rig.messages, QStringList{});
        if (phase == "firmware") {
            rig.windows->firmwareUpdate().hide();
            rig.program.link.setBootloaderMode(false);
        }
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
