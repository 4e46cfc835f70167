// The firmware container behind the program: search, descrambling and the
// bounds of a damaged container.

#include <QTemporaryDir>
#include <QtTest>

#include "core/ioerror.h"
#include "firmware/image.h"
#include "tests/support/containerfile.h"

using namespace corbel;
using namespace corbel::test;

namespace {

// The span views the array's bytes in place, so it is only good while that array lives and is not
// changed.
std::span<const std::uint8_t> bytes(const QByteArray& a) {
    return {reinterpret_cast<const std::uint8_t*>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// What the image buffer must hold: `plain` from offset 0, 0xFF behind it.
QByteArray expectedBuffer(const QByteArray& plain) {
    // The whole FirmwareImageSize buffer is erased to 0xFF, then plain is laid in from offset 0
    // and clipped to the buffer. This clipping is what the "N above the buffer size" row relies
    // on.
    QByteArray out(static_cast<qsizetype>(FirmwareImageSize), '\xFF');
    out.replace(0, qMin<qsizetype>(plain.size(), out.size()), plain.left(out.size()));
    return out;
}

// The buffer is copied into a QByteArray so that QCOMPARE can report a mismatch.
QByteArray buffer(const FirmwareImage& f) {
    return QByteArray(reinterpret_cast<const char*>(f.image.data()),
                      static_cast<qsizetype>(f.image.size()));
}

} // namespace

class TestImage : public QObject {
    Q_OBJECT
  private slots:
    void descramblingIsItsOwnInverse() {
        // A few key bytes worked out by hand: ((i mod 256) XOR 0x3D) + 0xD2.
        QCOMPARE(DescrambleKey(0), 0x0F);
        QCOMPARE(DescrambleKey(0x3D), 0xD2);
        QCOMPARE(DescrambleKey(0xFF), 0x94);
        QCOMPARE(DescrambleKey(0x100), 0x0F); // restarts every 256 bytes

        const QByteArray plain = filler(1000, 7);
        QByteArray data = plain;
        std::span<std::uint8_t> s(reinterpret_cast<std::uint8_t*>(data.data()), 1000);
        // The first pass must match the helper's scrambled(), and a second pass over the same
        // bytes must give back the plain data.
        DescrambleImage(s);
        QCOMPARE(data, scrambled(plain));
        DescrambleImage(s);
        QCOMPARE(data, plain);
    }

    // In every damaged row the marker is still found, so position is its offset. length is the
    // container length as reported, not the number of bytes present.
    void search_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("position");     // -1: no container
        QTest::addColumn<QByteArray>("image"); // plain bytes expected from offset 0
        QTest::addColumn<bool>("damaged");     // refused whole, with its length
        QTest::addColumn<int>("length");

        const QByteArray a = filler(600, 1);
        const QByteArray b = filler(300, 2);
        const QByteArray exe = filler(5000, 3);
        const QByteArray big = filler(FirmwareImageSize + 700, 4);

        QTest::newRow("no marker") << exe << -1 << QByteArray() << false << 0;
        QTest::newRow("empty file") << QByteArray() << -1 << QByteArray() << false << 0;
        QTest::newRow("behind the program") << exe + container(a) << 5000 << a << false << 0;
        QTest::newRow("at offset 0") << container(a) << 0 << a << false << 0;
        QTest::newRow("two containers: the first")
            << exe + container(a) + container(b) << 5000 << a << false << 0;
        // "HTRS" is directly followed by the real marker, so the search has to retry right after
        // the failed partial match to find the container at 5004.
        QTest::newRow("broken marker before the real one")
            << exe + QByteArray("HTRS") + container(b) << 5004 << b << false << 0;
        QTest::newRow("marker at S-5 is not tried")
            << exe + markerBytes() << -1 << QByteArray() << false << 0;
        // Only the first N bytes are loaded; the rest of the buffer stays 0xFF.
        QTest::newRow("N shorter than the data")
            << exe + container(a, 10) << 5000 << a.left(10) << false << 0;
        // A length larger than the buffer is cut to FirmwareImageSize and is not refused.
        QTest::newRow("N above the buffer size")
            << exe + container(big, static_cast<std::int32_t>(big.size())) << 5000
            << big.left(FirmwareImageSize) << false << 0;
        // Damaged: refused whole, the buffer stays erased.
        QTest::newRow("marker at S-6, length cut")
            << exe + markerBytes() + QByteArray(1, '\x05') << 5000 << QByteArray() << true << 5;
        QTest::newRow("N = 0") << exe + container(a, 0) << 5000 << QByteArray() << true << 0;
        QTest::newRow("N = -1") << exe + container(a, -1) << 5000 << QByteArray() << true << -1;
        QTest::newRow("N beyond the end of file")
            << exe + container(a, 100000) << 5000 << QByteArray() << true << 100000;
        // The container has 600 data bytes, so a length of 601 is already one too many.
        QTest::newRow("N one beyond the end of file")
            << exe + container(a, 601) << 5000 << QByteArray() << true << 601;
        QTest::newRow("N huge") << exe + container(a, 0x7FFFFFFF) << 5000 << QByteArray() << true
                                << 0x7FFFFFFF;
        // Cut after 11 bytes, the length 600 has been read in full, but the header stops inside
        // the value that follows it and none of the data is present.
        QTest::newRow("header cut inside the reserved value")
            << exe + container(a).left(11) << 5000 << QByteArray() << true << 600;
    }
    void search() {
        QFETCH(QByteArray, file);
        QFETCH(int, position);
        QFETCH(QByteArray, image);
        QFETCH(bool, damaged);
        QFETCH(int, length);

        QCOMPARE(FindContainer(bytes(file)), position);
        FirmwareImage f;
        // LoadFromMemory returns true whenever a marker exists, damaged rows included. Damage is
        // told apart only by Damaged(), and the buffer then stays fully erased.
        QCOMPARE(f.LoadFromMemory(bytes(file)), position >= 0);
        QCOMPARE(buffer(f), expectedBuffer(image));
        QCOMPARE(f.Damaged(), damaged);
        if (damaged) {
            QCOMPARE(f.ContainerLength(), length);
            QCOMPARE(f.DamagedText("corbel"),
                     QStringLiteral("The image in corbel is damaged (length %1). Nothing was "
                                    "written.")
                         .arg(length));
        }
    }

    // Loading the small image after the large one must leave none of the large one's bytes behind.
    // A load that finds no marker also leaves the buffer erased.
    void everyLoadStartsFromAnErasedBuffer() {
        FirmwareImage f;
        const QByteArray large = container(filler(20000, 5));
        const QByteArray small = container(filler(100, 6));
        QVERIFY(f.LoadFromMemory(bytes(large)));
        QVERIFY(f.LoadFromMemory(bytes(small)));
        QCOMPARE(buffer(f), expectedBuffer(filler(100, 6)));
        QVERIFY(!f.LoadFromMemory(bytes(filler(100, 7))));
        QCOMPARE(buffer(f), expectedBuffer(QByteArray()));
    }

    void loadsFromTheExecutableFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray image = filler(3000, 8);
        // The name, with length byte 5, goes at offset 4 and the version, with length byte 6, at
        // offset 10, which is where VersionText reads it.
        image.replace(4, 13,
                      QByteArray("\x05"
                                 "CORBL"
                                 "\x06"
                                 "1.9.03"));
        QFile file(dir.filePath("program"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The second container behind the first must be ignored; the first one's image is the one
        // loaded.
        file.write(filler(70000, 9) + container(image) + container(filler(50, 10)));
        file.close();

        FirmwareImage f(file.fileName());
        QVERIFY(f.LoadFirmwareImage());
        const QByteArray first = buffer(f);
        QCOMPARE(first, expectedBuffer(image));
        QCOMPARE(f.VersionText(), QStringLiteral("1.9.03"));
        // Loading a second time from the file must give the identical buffer.
        QVERIFY(f.LoadFirmwareImage()); // twice in a row: the same buffer
        QCOMPARE(buffer(f), first);
    }

    void versionTextHasRoomForSixCharacters() {
        FirmwareImage f;
        QByteArray image = filler(40, 11);
        // The version length byte says 9, but VersionText keeps only six characters.
        image.replace(10, 9,
                      QByteArray("\x09"
                                 "ABCDEFGH"));
        QVERIFY(f.LoadFromMemory(bytes(container(image))));
        QCOMPARE(f.VersionText(), QStringLiteral("ABCDEF"));
    }

    void unreadableExecutableIsAnInputOutputError() {
        QTemporaryDir dir;
        FirmwareImage f(dir.filePath("missing"));
        try {
            f.LoadFirmwareImage();
            // This line is reached only if LoadFirmwareImage returns instead of throwing.
            QFAIL("no error");
        } catch (const EInOutError& e) {
            QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("File not found"));
        }
    }
};

// The tests need no widgets, so no GUI application is created.
QTEST_GUILESS_MAIN(TestImage)
#include "tst_image.moc"
