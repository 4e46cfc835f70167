// The built program carries its firmware container, and nothing else in it
// looks like one.

#include <QFile>
#include <QtTest>

#include "firmware/image.h"

using namespace corbel;

class TestProgram : public QObject {
    Q_OBJECT

    static QByteArray read(const char* path) {
        QFile f(QString::fromLocal8Bit(path));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

  private slots:
    void markerOnlyAtTheContainer() {
        const QByteArray program = read(CORBEL_PROGRAM_PATH);
        const QByteArray image = read(CORBEL_PACKED_IMAGE);
        QVERIFY(!program.isEmpty());
        QVERIFY(!image.isEmpty());
        const QByteArray marker = QByteArray("H") + "TRSW";
        const qsizetype at = program.indexOf(marker);
        QCOMPARE(at, program.size() - 13 - image.size()); // the container closes the file
        QCOMPARE(program.indexOf(marker, at + 1), -1);
        // Within what the program reads of itself.
        QVERIFY(program.size() <= qsizetype(FirmwareReadBufferSize));
    }

    void loadsThePackedImage() {
        const QByteArray image = read(CORBEL_PACKED_IMAGE);
        FirmwareImage f(QString::fromLocal8Bit(CORBEL_PROGRAM_PATH));
        QVERIFY(f.LoadFirmwareImage());
        const QByteArray loaded(reinterpret_cast<const char*>(f.image.data()), image.size());
        QCOMPARE(loaded, image);
        QVERIFY(std::all_of(f.image.begin() + image.size(), f.image.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
        QCOMPARE(f.VersionText(), QString::fromLatin1(image.mid(11, qMin<int>(image[10], 6))));
    }

    void sampleImage() {
        if (!CORBEL_SAMPLE_IMAGE) QSKIP("another image is packed");
        const QByteArray image = read(CORBEL_PACKED_IMAGE);
        QVERIFY(image.size() > 80000 && image.size() < 100000);
        // A name no real unit holds: the update asks before writing it.
        QCOMPARE(image.mid(4, 6), QByteArray("\x05"
                                             "SAMPL"));
        QCOMPARE(image.mid(10, 7), QByteArray("\x06"
                                              "1.2.04"));
        auto blank = [&](qsizetype page) {
            return image.mid(page * 256, 256) == QByteArray(256, '\xFF');
        };
        int blankPages = 0;
        for (qsizetype p = 0; (p + 1) * 256 <= image.size(); ++p) blankPages += blank(p);
        QVERIFY(blankPages >= 3);
        // A 4 KiB and a 32 KiB sector whose first page is blank and whose
        // next page is not: the update must erase them all the same.
        auto firstPageBlankOnly = [&](std::uint32_t sectorAddress) {
            const qsizetype page = (sectorAddress - 0x1000) / 256;
            return blank(page) && !blank(page + 1);
        };
        bool small = false;
        for (std::uint32_t a = 0x2000; a < 0x10000; a += 0x1000) small |= firstPageBlankOnly(a);
        QVERIFY(small);
        QVERIFY(firstPageBlankOnly(0x10000));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
