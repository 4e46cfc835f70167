// Screen capture: the capture-to-picture mapping, "Get" against the
// simulator core and against the simulator on a pseudo-terminal, and
// "Save as BMP" through a prepared file name.

#include <array>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/program.h"
#include "core/savedialog.h"
#include "service/screencapture.h"
#include "sim/host.h"
#include "tests/support/linkaccess.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

using Capture = std::array<std::uint8_t, CaptureBytes>;

// In-process setup for the capture window. The simulator loop answers on the program's link, error
// reports are collected instead of shown, and a stub replaces the save dialog: it returns answer
// and counts its calls in asked.
struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    TForm2 form{program};
    QStringList errors;
    QString answer; // what the save dialog returns
    int asked = 0;

    Rig() {
        program.showErrorReport = [this](const QString& t) { errors << t; };
        form.chooseSaveFile = [this] {
            ++asked;
            return answer;
        };
    }
    // Clicking Get runs the whole request and reply before it returns, which the checks right
    // after it rely on.
    void get() { QTest::mouseClick(form.Button1, Qt::LeftButton); }
    // answer has to be set before the click, because the Save button reads the stub's return value
    // during the click.
    void save(const QString& path) {
        answer = path;
        QTest::mouseClick(form.Button2, Qt::LeftButton);
    }
};

// The window on a real line: the simulator on a pseudo-terminal, Comm1
// opened as the program opens it, Timer2 ticking every 20 ms.
struct LineRig {
    // A simulator host serving a pseudo-terminal; open() points the program's port at its path.
    sim::SimHost host;
    Program program;
    TForm2 form{program};
    QTimer timer2;
    QStringList status; // "Device Online" / "Device Offline"

    explicit LineRig(int baud) : host(config(baud)) {
        host.start();
        // Collects every status text the link reports, in order, for the check that the first one
        // is "Device Online".
        program.link.onStatusText = [this](const char* t) { status << t; };
        timer2.setTimerType(Qt::PreciseTimer);
        timer2.setInterval(20);
        // Each 20 ms timeout calls the link's Timer2Timer handler. The precise timer type keeps
        // the interval close to 20 ms.
        QObject::connect(&timer2, &QTimer::timeout, [this] { program.link.Timer2Timer(); });
    }
    static sim::HostConfig config(int baud) {
        sim::HostConfig c;
        c.baud = baud;
        c.broadcastMs = 0; // the test sends them
        return c;
    }
    // The steps run in order: port settings, the pseudo-terminal path, the open, then marking the
    // port available. timer2 starts last, so Timer2Timer never runs before the port is open.
    void open() {
        program.ConfigureComm1();
        program.comm.setDeviceName(host.path());
        program.comm.Open();
        program.link.setPortAvailable(true);
        timer2.start();
    }
    void broadcast() {
        // Every access to the simulated core goes through withCore, and sendBroadcast starts one
        // broadcast on the line.
        host.withCore([](sim::SimCore& core) { core.sendBroadcast(); });
    }
    // The simulator renders its own screen into a zeroed capture; this is the reference a finished
    // Get must draw.
    Capture screen() {
        Capture c{};
        host.withCore([&](sim::SimCore& core) { core.renderScreen(c.data()); });
        return c;
    }
    // The number of commands the simulated core has received so far over the line.
    std::uint64_t requests() {
        std::uint64_t n = 0;
        host.withCore([&](sim::SimCore& core) { n = core.commandsReceived; });
        return n;
    }
};

// Runs DrawCapture on a null image, so the result can be compared with Image1's picture.
QImage pictureOf(const Capture& capture) {
    QImage picture;
    DrawCapture(capture, picture);
    return picture;
}

// A file that cannot be opened yields an empty array, so the comparison fails instead of the test
// stopping.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestScreenCapture : public QObject {
    Q_OBJECT
  private slots:
    void drawing_data();
    void drawing();
    void getDrawsTheCapture_data();
    void getDrawsTheCapture();
    void getOnALine_data();
    void getOnALine();
    void savedBmpReadsBack();
    void saveWritesNothing_data();
    void saveWritesNothing();
    void failedSave_data();
    void failedSave();
    void saveDialog();
    void saveDialogTakesOnlyExistingFolders_data();
    void saveDialogTakesOnlyExistingFolders();
};

// The rows show the layout. Byte r × 115 + c holds column c of band r, with bit 0 at the top, and
// each set bit is a 2 by 2 block at x = 2c, y = 16r + 2 × bit. So (3, 50) = 0x05 sets bits 0 and
// 2, giving blocks at (100, 48) and (100, 52). Only columns 0 to 113 fit in 228 pixels, so column
// 114 never shows.
void TestScreenCapture::drawing_data() {
    QTest::addColumn<QList<int>>("bytes"); // index, value pairs; -1 index: every byte
    QTest::addColumn<QList<QRect>>("black");
    QTest::newRow("all zero") << QList<int>{} << QList<QRect>{};
    QTest::newRow("all 0xFF") << QList<int>{-1, 0xFF} << QList<QRect>{{0, 0, 228, 128}};
    QTest::newRow("(0,0) = 0x01") << QList<int>{0, 0x01} << QList<QRect>{{0, 0, 2, 2}};
    QTest::newRow("(0,0) = 0x80") << QList<int>{0, 0x80} << QList<QRect>{{0, 14, 2, 2}};
    QTest::newRow("(7,113) bit 7")
        << QList<int>{7 * 115 + 113, 0x80} << QList<QRect>{{226, 126, 2, 2}};
    QTest::newRow("(3,50) = 0x05")
        << QList<int>{3 * 115 + 50, 0x05} << QList<QRect>{{100, 48, 2, 2}, {100, 52, 2, 2}};
    QList<int> column114;
    for (int r = 0; r < 8; ++r) column114 << r * 115 + 114 << 0xFF;
    QTest::newRow("column 114 invisible") << column114 << QList<QRect>{};
}

void TestScreenCapture::drawing() {
    QFETCH(QList<int>, bytes);
    QFETCH(QList<QRect>, black);
    Capture capture{};
    // Each pair sets one byte, or fills the whole capture when the index is negative.
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] < 0)
            capture.fill(static_cast<std::uint8_t>(bytes[i + 1]));
        else
            capture[static_cast<std::size_t>(bytes[i])] = static_cast<std::uint8_t>(bytes[i + 1]);
    }
    QImage picture;
    for (int pass = 0; pass < 2; ++pass) {
        // Painting the existing picture red before the second pass checks that DrawCapture sets
        // every pixel to black or white, not just the dark ones.
        if (pass == 1) picture.fill(Qt::red); // every pixel is drawn again
        DrawCapture(capture, picture);
        QCOMPARE(picture.size(), QSize(228, 128));
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 228; ++x) {
                bool dark = false;
                // A pixel is expected dark when any listed rectangle contains it.
                for (const QRect& r : black) dark = dark || r.contains(x, y);
                const QRgb want = dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                if (picture.pixel(x, y) != want)
                    QFAIL(qPrintable(QString("pixel (%1, %2)").arg(x).arg(y)));
            }
        }
    }
}

void TestScreenCapture::getDrawsTheCapture_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("radio answers") << false;
    QTest::newRow("radio silent: nothing drawn") << true;
}

void TestScreenCapture::getDrawsTheCapture() {
    QFETCH(bool, silent);
    Rig rig;
    rig.loop.sim.faults.silent = silent;
    auto& buffer = LinkTestAccess::captureBuffer(rig.program.link);
    // Byte 919 is 7 × 115 + 114, in the hidden column. The simulator renders into a copy of the
    // buffer, so the expected bytes keep the seeded value there.
    buffer[919] = 0x5A; // never written by a capture
    Capture expected = buffer;
    rig.loop.sim.renderScreen(expected.data());

    QVERIFY(rig.form.Image1->picture.isNull());
    rig.get();

    // In both rows only the four-byte capture request is written; no second request follows a
    // silent radio.
    const auto& w = rig.loop.written;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(w.data()), static_cast<qsizetype>(w.size())),
             QByteArray("\x02\x05\x85\xD0"));
    QVERIFY(!rig.program.link.captureFlag()); // given up or complete: frames again
    if (silent) {
        // With a silent radio the picture stays null and the label shows NoScreenText.
        QVERIFY(rig.form.Image1->picture.isNull());
        QCOMPARE(rig.form.Label1->text(), QString(NoScreenText));
        // And "Save as BMP" has nothing to save.
        QTemporaryDir dir;
        rig.save(dir.filePath("shot.BMP"));
        QVERIFY(QDir(dir.path()).isEmpty());
    } else {
        // The link's capture buffer matches the expected one byte for byte, including the seeded
        // byte 919.
        QCOMPARE(rig.program.link.captureBuffer(), expected);
        QCOMPARE(rig.form.Image1->picture, pictureOf(expected));
        QCOMPARE(rig.form.Label1->text(), QString());
    }
    QVERIFY(rig.errors.isEmpty());
}

// Against the simulator on a pseudo-terminal at 9600 baud, as a technician
// meets the radio: broadcasts, a reply that does not come, a double click.
void TestScreenCapture::getOnALine_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("broadcasts waiting at open") << "queued";
    QTest::newRow("broadcast under way at Get") << "underway";
    QTest::newRow("unanswered Get, broadcasts meanwhile") << "unanswered";
    QTest::newRow("second Get inside the first") << "double";
}

// Each row ends in one Get and the same checks: a single command reached the core, and the picture
// matches the simulator's screen, whatever broadcast bytes were on the line.
void TestScreenCapture::getOnALine() {
    QFETCH(QString, how);
    LineRig rig(9600);
    const Capture screen = rig.screen();
    QTimer broadcasts; // the radio talking while the Get waits
    QObject::connect(&broadcasts, &QTimer::timeout, [&] { rig.broadcast(); });

    if (how == "queued") {
        // Sent before the port was opened: they wait in the input queue.
        for (int i = 0; i < 3; ++i) rig.broadcast();
        // Each broadcast is 44 bytes. Waiting until all 132 have left the host makes sure they sit
        // in the input queue before the port opens.
        QVERIFY(rig.host.waitBytesSent(3 * 44, std::chrono::seconds(5)));
        rig.open();
    } else if (how == "underway") {
        rig.open();
        // 20 of the broadcast's 44 bytes come; the rest waits behind.
        rig.host.pauseOutputAt(rig.host.bytesSent() + 20);
        rig.broadcast();
        // Collect means the link is in the middle of a frame when Get is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(rig.program.link.rxState() == RxState::Collect, 5000);
        // The zero timer fires at the next event processing, which happens inside the Get click
        // below. The rest of the broadcast therefore arrives while the link waits for the capture
        // reply.
        QTimer::singleShot(0, [&] { rig.host.resumeOutput(); });
    } else if (how == "unanswered") {
        rig.open();
        // dropEvery 1 leaves every command unanswered, while a broadcast every 300 ms keeps bytes
        // coming during the wait.
        rig.host.withCore([](sim::SimCore& core) { core.faults.dropEvery = 1; });
        broadcasts.start(300);
    } else {
        rig.open();
        // The second click comes while the reply is arriving.
        QTimer poll;
        // Polls every 5 ms from inside the first click's wait. Once more than 100 capture bytes
        // are in and capture mode is still on, it stops itself and clicks Get again.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (rig.program.link.captureIndex() > 100 && rig.program.link.captureFlag()) {
                poll.stop();
                rig.form.Button1->click();
            }
        });
        poll.start(5);
        rig.form.Button1->click();
        QVERIFY(!poll.isActive()); // it did click
    }
    if (how != "double") rig.form.Button1->click();
    broadcasts.stop();

    // The core got one command in every row, so the nested click in the "double" row sent no
    // second request.
    QCOMPARE(rig.requests(), std::uint64_t(1));
    if (how == "unanswered") {
        QVERIFY(rig.form.Image1->picture.isNull());
        QCOMPARE(rig.form.Label1->text(), QString(NoScreenText));
        // The line is back to frames at once: the next broadcast is decoded.
        LinkTestAccess::onlineCounter(rig.program.link) = 0;
        rig.broadcast();
        QTRY_COMPARE_WITH_TIMEOUT(rig.program.link.onlineCounter(), std::uint8_t(5), 3000);
        // And the next Get the radio answers draws the screen.
        rig.host.withCore([](sim::SimCore& core) { core.faults.dropEvery = 0; });
        rig.form.Button1->click();
    }
    QCOMPARE(rig.form.Label1->text(), QString());
    QCOMPARE(rig.form.Image1->picture, pictureOf(screen));
    if (how == "underway") // its tail was decoded as a frame
        QCOMPARE(rig.status.value(0), QString("Device Online"));
}

// A saved capture must read back as a 228 by 128 BMP made only of pure black and white pixels. It
// must equal the picture on screen, and no other file may be left in the folder.
void TestScreenCapture::savedBmpReadsBack() {
    QTemporaryDir dir;
    Rig rig;
    rig.get();
    const QString path = dir.filePath("shot.BMP");
    rig.save(path);

    QVERIFY(rig.errors.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"shot.BMP"}); // no leftovers
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith("BM"));
    QImage read;
    QVERIFY(read.loadFromData(bytes, "BMP"));
    QCOMPARE(read.size(), QSize(228, 128));
    // Converting to RGB32 makes the comparison independent of the pixel format the BMP loads in.
    read = read.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 228; ++x) {
            const QRgb p = read.pixel(x, y);
            QVERIFY(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
        }
    }
    QCOMPARE(read, rig.form.Image1->picture.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(read.pixel(0, 0), qRgb(0, 0, 0)); // the radio's frame: not an all-white picture
}

void TestScreenCapture::saveWritesNothing_data() {
    QTest::addColumn<bool>("getFirst");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("before the first Get") << false << false;
    QTest::newRow("dialog cancelled") << true << true;
}

// Both rows open the dialog once. Before any Get nothing is written whatever name comes back, and
// a cancelled dialog returns an empty name.
void TestScreenCapture::saveWritesNothing() {
    QFETCH(bool, getFirst);
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    Rig rig;
    if (getFirst) rig.get();
    rig.save(cancel ? QString() : dir.filePath("shot.BMP"));
    QCOMPARE(rig.asked, 1);
    QVERIFY(QDir(dir.path()).isEmpty());
    QVERIFY(rig.errors.isEmpty());
}

// In the first row the target is a folder that holds keep.BMP. In the second the target file
// already exists in a folder that is made read-only.
void TestScreenCapture::failedSave_data() {
    QTest::addColumn<QString>("target");   // relative to a fresh folder
    QTest::addColumn<QString>("existing"); // a file that must stay as it was
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("a directory as target") << "shot.BMP"
                                           << "shot.BMP/keep.BMP" << false;
    QTest::newRow("read-only folder") << "ro/shot.BMP"
                                      << "ro/shot.BMP" << true;
}

void TestScreenCapture::failedSave() {
    QFETCH(QString, target);
    QFETCH(QString, existing);
    QFETCH(bool, readOnlyFolder);
    // Root ignores the folder's mode bits, so the read-only row cannot fail for it.
    if (readOnlyFolder && ::geteuid() == 0) QSKIP("root writes into read-only folders");
    QTemporaryDir dir;
    const QString existingPath = dir.filePath(existing);
    // mkpath creates the folder of the existing file, which in the first row is the target itself.
    QVERIFY(QDir().mkpath(QFileInfo(existingPath).path()));
    {
        QFile f(existingPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier picture");
    }
    if (target != existing) QVERIFY(QFileInfo(dir.filePath(target)).isDir());
    const QString folder = QFileInfo(existingPath).path();
    // Mode 0555 keeps the folder readable and searchable but not writable.
    if (readOnlyFolder) ::chmod(QFile::encodeName(folder).constData(), 0555);

    Rig rig;
    rig.get();
    rig.save(dir.filePath(target));

    // Write access is restored before any check, so a failing check still lets the temporary
    // folder be removed.
    if (readOnlyFolder) ::chmod(QFile::encodeName(folder).constData(), 0755);
    // Exactly one error is reported: a fixed access text for the read-only folder, or the full
    // target path for the directory case.
    QCOMPARE(rig.errors,
             QStringList{readOnlyFolder ? QStringLiteral("File access denied")
                                        : dir.filePath(target) + " is a directory, not a file"});
    QCOMPARE(readAll(existingPath), QByteArray("earlier picture"));
    // The folder still holds only the earlier file.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(existingPath).fileName()});
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty()); // no temporary left behind
}

// The save dialog is built on first use and reused after that. It asks for a save target with BMP
// as suffix and filter, skips overwrite questions, and starts in the executable's folder.
void TestScreenCapture::saveDialog() {
    QTemporaryDir dir;
    Program program;
    program.executableDirectory = dir.path() + "/";
    TForm2 form(program);
    QVERIFY(form.SaveDialog1.isNull()); // not built at start-up

    QFileDialog* d = form.saveDialog();
    QCOMPARE(form.saveDialog(), d);
    QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(d->defaultSuffix(), QString("BMP"));
    QCOMPARE(d->nameFilters(), QStringList{"BMP files (*.BMP)"});
    QVERIFY(d->testOption(QFileDialog::DontConfirmOverwrite));
    // Both sides are made canonical, since executableDirectory carries a trailing slash and the
    // temporary path may pass through a symbolic link.
    QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());

    QCOMPARE(form.windowTitle(), QString("Screen capture"));
    QCOMPARE(form.Button1->text(), QString("Get"));
    QCOMPARE(form.Button2->text(), QString("Save as BMP"));
    QCOMPARE(form.Image1->size(), QSize(228, 128));
}

void TestScreenCapture::saveDialogTakesOnlyExistingFolders_data() {
    QTest::addColumn<QString>("name"); // typed into the dialog, in its folder
    QTest::addColumn<bool>("accepted");
    QTest::newRow("in the folder") << "shot.BMP" << true;
    QTest::newRow("in a subfolder that exists") << "pictures/shot.BMP" << true;
    QTest::newRow("in a missing folder") << "nosuchdir/shot.BMP" << false;
    QTest::newRow("two missing folders deep") << "no/such/shot.BMP" << false;
}

// The non-native dialog runs inside Qt, so the test can select a file and accept it. A name whose
// folder is missing must bring up a warning and keep the dialog open; the zero timer reads and
// closes that warning while accept is still running.
void TestScreenCapture::saveDialogTakesOnlyExistingFolders() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("pictures"));
    Program program;
    program.executableDirectory = dir.path() + "/";
    TForm2 form(program);
    QFileDialog* d = form.saveDialog();
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->show();
    d->selectFile(dir.filePath(name));

    QString warning;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->text();
            box->close();
        }
    });
    QMetaObject::invokeMethod(d, "accept"); // protected in QFileDialog, a slot of QDialog

    QCOMPARE(d->result() == QDialog::Accepted, accepted);
    QCOMPARE(d->isVisible(), !accepted); // a refused name leaves the dialog open
    if (accepted) {
        QVERIFY(warning.isEmpty());
        QCOMPARE(d->selectedFiles(), QStringList{dir.filePath(name)});
    } else {
        // The warning names the folder the file would go in, the one ending in no/such for the
        // last row, although no is missing as well.
        const QString folder = QFileInfo(dir.filePath(name)).absolutePath();
        QCOMPARE(warning, SaveFileDialog::MissingFolderText(folder));
        // A refused name creates nothing on disk.
        QVERIFY(!QFileInfo::exists(folder)); // nothing was created
    }
    d->hide();
}

QTEST_MAIN(TestScreenCapture)
#include "tst_screencapture.moc"
