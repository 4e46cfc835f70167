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
        QCOMPARE(image.mid(4, 6), QByteArray("\x05"
                                             "CORBL"));
        QCOMPARE(image.mid(10, 7), QByteArray("\x06"
                                              "1.2.04"));
        int blank = 0;
        for (qsizetype p = 0; p + 256 <= image.size(); p += 256) {
            if (image.mid(p, 256) == QByteArray(256, '\xFF')) ++blank;
        }
        QVERIFY(blank >= 3);
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
