// Unplugging the radio's adapter: the line hangs up during each kind of
// operation; the operation ends with its own failure, the program shows the
// port lost without spinning, and once the same device is back (the
// simulator's link path, as /dev/serial/by-id names an adapter) it is
// online again without a click.

#include <ctime>
#include <memory>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/mainwindow.h"
#include "app/portsetup.h"
#include "app/startup.h"
#include "core/portwatch.h"
#include "core/program.h"
#include "firmware/updatedialog.h"
#include "freqlist/commands.h"
#include "freqlist/status.h"
#include "sim/host.h"
#include "tests/support/containerfile.h"

using namespace corbel;

namespace {

double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

sim::HostConfig radio(const QString& link) {
    sim::HostConfig c;
    c.baud = 9600; // transfers long enough to pull the plug in the middle
    c.broadcastMs = 200;
    c.linkPath = link.toStdString();
    return c;
}

// The radio's adapter coming up at link, as /dev/serial/by-id names it.
std::unique_ptr<sim::SimHost> plugIn(const QString& link) {
    auto sim = std::make_unique<sim::SimHost>(radio(link));
    sim->start();
    return sim;
}

// A program in a folder of its own whose COM1 is the adapter's link, with
// every message and error report recorded.
struct Station {
    QTemporaryDir dir;
    const QString link = dir.filePath("usb-Corbel_Radio-if00");
    Program program;
    QStringList messages;

    Station() {
        program.executableDirectory = dir.path() + '/';
        program.showMessage = [this](const QString& t) { messages << t; };
        program.showErrorReport = [this](const QString& t) { messages << t; };
        program.commandLinePorts["COM1"] = link.toStdString();
    }
};

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT
  private slots:
    void unplugDuring_data();
    void unplugDuring();
    void pickingAPortEndsTheWait_data();
    void pickingAPortEndsTheWait();
};

void TestReconnect::unplugDuring_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure"); // what the operation shows last
    QTest::newRow("idle") << "idle"
                          << "";
    QTest::newRow("upload") << "upload"
                            << "Data link fail";
    QTest::newRow("download") << "download"
                              << "Data link fail";
    QTest::newRow("firmware update") << "firmware"
                                     << "Program write failed - please repeat";
}

void TestReconnect::unplugDuring() {
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    Station station;
    QTemporaryDir& dir = station.dir;
    Program& program = station.program;
    const QStringList& messages = station.messages;
    auto sim = plugIn(station.link);
    program.askQuestion = [](const QString&) { return true; };
    // A program file carrying a firmware image, for the update.
    QByteArray image = test::filler(0x20000, 7);
    image.replace(4, 13,
                  "\x05"
                  "CORBL"
                  "\x06"
                  "1.0.00");
    const QString exe = dir.filePath("corbel");
    {
        QFile f(exe);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x') + test::container(image));
    }
    program.executablePath = exe;
    auto windows = CreateWindows(program);
    TForm1& w = *windows->mainWindow;
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->text(), QString("Device Online"), 3000);

    // Pull the plug a little into the operation.
    auto pullThePlug = [&](int ms) { QTimer::singleShot(ms, [&] { sim->hangUp(); }); };
    if (operation != "firmware") pullThePlug(300);
    QStringList shown;
    if (operation == "upload" || operation == "download") {
        TForm9& status = windows->transferStatus();
        auto watch = connect(status.Edit1, &QLineEdit::textChanged, [&](const QString& t) {
            shown << t;
            if (t == "Data link fail") QTimer::singleShot(0, status.Button1, &QPushButton::click);
        });
        if (operation == "upload")
            windows->freqCommands().Uploadtodevice1Click();
        else
            windows->freqCommands().Downloadfromdevice1Click();
        disconnect(watch);
    } else if (operation == "firmware") {
        TForm11& form = windows->firmwareUpdate();
        form.confirmOtherApplication = [](const QString&) { return true; };
        program.link.setBootloaderMode(true);
        sim->powerOnBootloader();
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.PM->toPlainText().contains("Ready to program"), 3000);
        pullThePlug(1500);   // some pages into the flash
        form.Button1Click(); // returns when the attempt has ended
        shown = form.PM->toPlainText().split('\n');
        form.hide();
        program.link.setBootloaderMode(false);
    }
    if (!failure.isEmpty()) QVERIFY2(shown.contains(failure), qPrintable(shown.join(" | ")));

    // Lost: shown as such, and no spinning while the device is away.
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->text(), QString("Device Offline"), 3000);
    QVERIFY(w.PortStatus->text().contains("lost"));
    QVERIFY(!program.link.portAvailable());
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    QTest::qWait(1200);
    const double share = (cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
    // A spinning wait takes a whole core (a third of one on a loaded
    // machine); resting, the program uses about 1 %.
    QVERIFY2(share < 0.1, qPrintable(QString::number(share)));
    QVERIFY(messages.isEmpty()); // no message storm

    // The same device comes back: online again without a click. The old
    // simulator goes first: its end removes the link.
    sim.reset();
    sim = plugIn(station.link);
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->text(), QString("Device Online"), 4000);
    QVERIFY(w.PortStatus->text().isEmpty());
    QVERIFY(program.link.portAvailable());
    QVERIFY(messages.isEmpty());
    windows.reset();
}

void TestReconnect::pickingAPortEndsTheWait_data() {
    QTest::addColumn<bool>("opens"); // whether the port picked meanwhile opens
    QTest::newRow("another port that opens") << true;
    QTest::newRow("another port that is missing") << false;
}

// While the lost device is away the user picks COM2 in the setup dialog:
// the lost notice goes, and the lost device coming back does not reopen
// anything behind the user's choice.
void TestReconnect::pickingAPortEndsTheWait() {
    QFETCH(bool, opens);
    Station station;
    Program& program = station.program;
    const QStringList& messages = station.messages;
    const QString other = station.dir.filePath("usb-Other_Radio-if00");
    program.commandLinePorts["COM2"] = other.toStdString();
    auto sim = plugIn(station.link);
    std::unique_ptr<sim::SimHost> otherSim;
    if (opens) otherSim = plugIn(other);
    auto windows = CreateWindows(program);
    TForm1& w = *windows->mainWindow;
    QTRY_COMPARE_WITH_TIMEOUT(w.Label2->text(), QString("Device Online"), 3000);

    sim->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(w.PortStatus->text().contains("lost"), 3000);

    windows->portSetup().RadioGroup2Items->button(1)->click(); // COM2
    QCOMPARE(program.comm.isOpen(), opens);
    QCOMPARE(messages.size(), opens ? 0 : 1); // "... COM2 is not available ..."
    w.Timer2Timer();
    QVERIFY2(w.PortStatus->text().isEmpty(), qPrintable(w.PortStatus->text()));

    if (!opens) {
        // The lost device and the picked one both appear; a watch still
        // waiting would reopen the port (now COM2) within a second.
        sim.reset();
        sim = plugIn(station.link);
        otherSim = plugIn(other);
        for (int i = 0; i < 2 * PortWatch::CheckTicks; ++i) w.Timer2Timer();
        QVERIFY(!program.comm.isOpen());
        QVERIFY(!program.link.portAvailable());
        QVERIFY(w.PortStatus->text().isEmpty());
    }
    windows.reset();
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
