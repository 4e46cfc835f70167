// Reading the firmware back: the verify after writing with its sector
// repairs, and the read-only compare, against the simulated unit with
// faulty pages and both forms of a read's second half.

#include <algorithm>
#include <memory>

#include <QTemporaryDir>
#include <QtTest>

#include "firmware/updater.h"
#include "link/protocol.h"
#include "tests/support/bootmessages.h"
#include "tests/support/containerfile.h"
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
        link.setBootloaderMode(true);
        updater.Start();
    }
    bool powerOn() {
        loop.sim.powerOnBootloader();
        for (int i = 0; i < 400 && !ready; ++i) loop.pumpOnce();
        lines.clear();
        loop.written.clear();
        return ready;
    }
    // The unit's flash holds the image (blank pages erased).
    void holdImage(const QByteArray& image) {
        std::copy(image.begin(), image.end(), loop.sim.flash.begin() + 0x1000);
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

    // The read-only compare: what differs, in which form; never an erase
    // or a write.
    void compare_data() {
        QTest::addColumn<bool>("scrambledTail");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QList<std::uint32_t>>("differing");
        QTest::addColumn<QString>("verdict");
        const QString holds = "The unit holds this image.";
        QTest::newRow("matching, second half as received")
            << false << "image" << QList<std::uint32_t>{} << holds;
        QTest::newRow("matching, second half scrambled")
            << true << "image" << QList<std::uint32_t>{} << holds;
        QTest::newRow("two pages differ")
            << false << "two bytes" << QList<std::uint32_t>{0x1700, 0x2200}
            << "The unit does not hold this image: 2 of 23 pages differ, the first at 0x001700 "
               "(1 byte differs).";
        // Page 0x1000 shows the unit sends its second half as received;
        // page 0x1100 then matches only when read the other way.
        QTest::newRow("a page in the other form differs")
            << false << "other form" << QList<std::uint32_t>{0x1100}
            << "The unit does not hold this image: 1 of 23 pages differ, the first at 0x001100 (";
        QTest::newRow("an old application") << false << "old" << QList<std::uint32_t>{} << "";
        QTest::newRow("read not answered") << false << "no answer" << QList<std::uint32_t>{}
                                           << "The unit did not answer a read at 0x002000.";
    }
    void compare() {
        QFETCH(bool, scrambledTail);
        QFETCH(QString, unit);
        QFETCH(QList<std::uint32_t>, differing);
        QFETCH(QString, verdict);
        Rig rig(file_);
        auto& sim = rig.loop.sim;
        sim.faults.readTailScrambled = scrambledTail;
        if (unit != "old") rig.holdImage(image_);
        if (unit == "two bytes") {
            sim.flash[0x1700 + 3] ^= 0x10;   // first half
            sim.flash[0x2200 + 200] ^= 0x01; // second half
        }
        if (unit == "other form") {
            // What a unit that scrambles its second half would send, kept in
            // the flash of one that sends it as stored.
            std::uint8_t key = sim::SimCore::kScrambleKey;
            for (int k = 0; k < 128; ++k) key = sim::SimCore::rotateKey(key);
            for (int k = 128; k < Page; ++k) {
                auto& cell = sim.flash[0x1100 + k];
                cell = sim::SimCore::swapNibbles(cell) ^ key;
                key = sim::SimCore::rotateKey(key);
            }
        }
        if (unit == "no answer") sim.faults.noReadAnswerAt = 0x2000;
        QVERIFY(rig.powerOn());
        QVERIFY(rig.updater.LoadImage());

        QCOMPARE(rig.updater.Compare(), FirmwareUpdater::Outcome::Ended);
        const FirmwareUpdater::Comparison& c = rig.updater.comparison();
        QCOMPARE(c.pages, Written);
        if (unit == "old") {
            // The simulator's old application: every page differs.
            QCOMPARE(int(c.differing.size()), Written);
            QVERIFY(rig.lines.last().startsWith("The unit does not hold this image: 23 of 23"));
        } else {
            QCOMPARE(QList<std::uint32_t>(c.differing.begin(), c.differing.end()), differing);
            QCOMPARE(rig.lines.size(), 1);
            if (unit == "other form")
                QVERIFY2(rig.lines[0].startsWith(verdict), qPrintable(rig.lines[0]));
            else
                QCOMPARE(rig.lines[0], verdict);
        }
        QCOMPARE(c.unanswered, unit == "no answer");
        QCOMPARE(c.matches(), verdict == "The unit holds this image.");
        if (unit != "no answer") QCOMPARE(rig.sent('R'), writtenAddresses());
        QVERIFY(rig.sent('E').empty());
        QVERIFY(rig.sent('W').empty());
        QCOMPARE(sim.pagesWritten + sim.sectorsErased, std::uint64_t(0));
    }
};

QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
