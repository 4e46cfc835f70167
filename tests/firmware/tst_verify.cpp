// Reading the firmware back: the verify after writing with its sector
// repairs, against the simulated unit with faulty pages and both forms of
// a read's second half.

#include <algorithm>
#include <memory>

#include <QTemporaryDir>
#include <QtTest>

#include "firmware/updater.h"
#include "link/protocol.h"
#include "tests/firmware/bootmessages.h"
#include "tests/firmware/containerfile.h"
#include "tests/support/simloop.h"

using namespace corbel;
using namespace corbel::test;

namespace {

constexpr int Page = 256;
// 24 pages: all of sector 1 (pages 0..15, 0x1000..0x1FFF) and half of
// sector 2; page 5 (0x1500) is blank.
constexpr int ImagePages = 24;
constexpr int BlankPage = 5;
constexpr int Written = ImagePages - 1;
constexpr std::uint32_t Faulty = 0x1700; // page 7, sector 1

QByteArray testImage() {
    QByteArray image = filler(Page * ImagePages, 5);
    image.replace(BlankPage * Page, Page, QByteArray(Page, '\xFF'));
    image.replace(4, 13, QByteArray("\x05") + "CORBL" + "\x06" + "4.0.00");
    return image;
}

const QStringList Head = {"Attempting chip identification", "Chip ID: 40/A1/B2/1F",
                          "Chip ID is correct", "Sending new Corbel firmware..."};
const QStringList Closing = {
    "New Firmware is loaded.", "Finished...", "Disconnect RS232 link from device",
    "and restart device to verify operation.", "Repeat programming if required."};

// The updater on the in-process simulator, ticked as the dialog ticks it:
// every pump one 10 ms step, every 50th a 500 ms one.
struct Rig {
    explicit Rig(const QString& image) {
        updater.imagePath = image;
        updater.rawImage = true;
        updater.addLine = [this](const QString& l) { lines << l; };
        updater.onVerifyStart = [this](int pages) { verifyPages = pages; };
        updater.onVerifyPage = [this](int done) { verifyDone = done; };
        loop.onPump = [this] {
            updater.Timer1Timer();
            if (++steps % 50 == 0 && updater.Timer2Timer()) ready = true;
        };
        link.bootloaderReceiver = [this](std::uint8_t b) { updater.session.receive(b); };
        link.bootloaderMode = true;
        updater.Start();
    }
    bool powerOn() {
        loop.sim.powerOnBootloader();
        for (int i = 0; i < 400 && !ready; ++i) loop.pumpOnce();
        lines.clear();
        loop.written.clear();
        return ready;
    }
    std::vector<std::uint32_t> sent(char command) const {
        std::vector<std::uint32_t> out;
        for (const Sent& m : parse(loop.written))
            if (m.command == command) out.push_back(m.address);
        return out;
    }
    bool flashHolds(const QByteArray& image) const {
        return std::equal(image.begin(), image.end(), loop.sim.flash.begin() + 0x1000,
                          [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
    }

    DeviceLink link;
    SimLoop loop{link};
    FirmwareUpdater updater{link};
    QStringList lines;
    long steps = 0;
    bool ready = false;
    int verifyPages = -1, verifyDone = -1;
};

std::vector<std::uint32_t> writtenAddresses() {
    std::vector<std::uint32_t> out;
    for (int p = 0; p < ImagePages; ++p)
        if (p != BlankPage) out.push_back(0x1000 + std::uint32_t(Page * p));
    return out;
}

} // namespace

class TestVerify : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString file_;
    QByteArray image_;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        image_ = testImage();
        file_ = dir_.filePath("image.bin");
        QFile f(file_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(image_), image_.size());
    }

    // After the last page every written page is read back; a page that
    // differs gets its sector erased and written again, at most twice.
    void verifyAfterWriting_data() {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("scrambledTail");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("after"); // lines after the first four
        QTest::addColumn<int>("sector1Erases");
        QTest::addColumn<bool>("succeeded");
        const QStringList verified = QStringList{"Verified: 23 pages"} + Closing;
        QTest::newRow("without the option: no read")
            << false << false << "" << Closing << 1 << true;
        QTest::newRow("second half as received") << true << false << "" << verified << 1 << true;
        QTest::newRow("second half scrambled") << true << true << "" << verified << 1 << true;
        QTest::newRow("page wrong once: repaired")
            << true << false << "once" << verified << 2 << true;
        QTest::newRow("page wrong once, scrambled: repaired")
            << true << true << "once" << verified << 2 << true;
        QTest::newRow("page wrong for ever")
            << true << false << "always"
            << QStringList{"Verify failed at 0x001700: 1 byte differs after 2 repairs. The "
                           "unit's software is not the image that was sent."}
            << 3 << false;
        QTest::newRow("read not answered")
            << true << false << "no answer"
            << QStringList{"The unit did not answer a read at 0x001700; the software was "
                           "written but not verified."}
            << 1 << false;
    }
    void verifyAfterWriting() {
        QFETCH(bool, verify);
        QFETCH(bool, scrambledTail);
        QFETCH(QString, fault);
        QFETCH(QStringList, after);
        QFETCH(int, sector1Erases);
        QFETCH(bool, succeeded);
        Rig rig(file_);
        auto& sim = rig.loop.sim;
        sim.faults.readTailScrambled = scrambledTail;
        if (fault == "once" || fault == "always") sim.faults.stuckBitPage = Faulty;
        sim.faults.stuckBitAlways = fault == "always";
        if (fault == "no answer") sim.faults.noReadAnswerAt = Faulty;
        rig.updater.verifyAfterWriting = verify;
        QVERIFY(rig.powerOn());

        QCOMPARE(rig.updater.Update(), FirmwareUpdater::Outcome::Ended);
        QCOMPARE(rig.lines, Head + after);
        QCOMPARE(rig.updater.succeeded(), succeeded);
        QCOMPARE(int(sim.sectorErases[1]), sector1Erases);
        QCOMPARE(int(sim.sectorErases[2]), 1);
        QCOMPARE(rig.updater.session.state, std::uint8_t(0));

        const std::vector<std::uint32_t> reads = rig.sent('R');
        if (!verify) {
            QVERIFY(reads.empty());
            return;
        }
        QCOMPARE(rig.verifyPages, Written);
        if (succeeded) {
            QVERIFY(rig.flashHolds(image_));
            QCOMPARE(rig.verifyDone, Written);
            // Every written page was read, the blank one never.
            for (const std::uint32_t a : writtenAddresses())
                QVERIFY2(std::count(reads.begin(), reads.end(), a) >= 1,
                         qPrintable(QString::number(a, 16)));
            QVERIFY(std::count(reads.begin(), reads.end(), 0x1500u) == 0);
        }
        if (fault == "once" || fault == "always") {
            // A repair writes every written page of the sector again and
            // reads them back; sector 2 is read once.
            const std::vector<std::uint32_t> writes = rig.sent('W');
            QCOMPARE(std::count(writes.begin(), writes.end(), 0x1000u),
                     std::ptrdiff_t(sector1Erases));
            QCOMPARE(std::count(writes.begin(), writes.end(), 0x2000u), std::ptrdiff_t(1));
            if (succeeded)
                QCOMPARE(std::count(reads.begin(), reads.end(), 0x1F00u), std::ptrdiff_t(1));
            // Each round reads up to the first page that is still wrong.
            QCOMPARE(std::count(reads.begin(), reads.end(), Faulty), std::ptrdiff_t(sector1Erases));
        }
    }
};

QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
