// The CPU frequency shift table against the simulator core through the
// in-process loop (one link tick and one settle tick per pump), and the
// "fdata.pas" it writes.

#include <csignal>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "core/program.h"
#include "service/cpushiftwindow.h"
#include "service/rxscanwindow.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// The radio's receiver level: lowest at the shift step (r % 7) - 3 of row r,
// 10 more for every step away from it.
int modelLevel(std::int32_t khz, std::int32_t shift) {
    // Rows are 25 kHz apart starting at ShiftFirstKHz. Row 0's best step is -3, row 1's is -2, and
    // row 7 starts again at -3; a step two away from the best reads 220.
    const int row = (khz - ShiftFirstKHz) / 25;
    const int best = row % 7 - 3;
    return 200 + 10 * std::abs(shift - best);
}

struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    TForm6 form{program};
    QTemporaryDir dir;
    QStringList errors;
    std::function<void()> atPump;

    explicit Rig(int rows) {
        // fdata.pas goes to the executable directory, here the temporary folder, whose file list
        // the tests check afterwards.
        program.executableDirectory = dir.path() + '/';
        // Settling is driven by hand: the timer seam does nothing, and each pump ticks the settle
        // timer once, right after setting the reading.
        program.settle.timerSeam = [](bool) {};
        program.showErrorReport = [this](const QString& t) { errors << t; };
        // rowLimit ends the run after a few rows.
        form.measurement().rowLimit = rows;
        // follow runs first, so the reading set on this pump reflects the tuning and shift already
        // sent. atPump runs before the settle tick, so its clicks fall inside the run.
        loop.onPump = [this] {
            follow();
            loop.sim.adc[0] = static_cast<std::uint16_t>(modelLevel(tunedKHz, shift));
            if (atPump) atPump();
            program.settle.Timer1Timer();
        };
    }
    // Tuning and shift as the program last sent them, from its frames.
    std::int32_t tunedKHz = 0;
    std::int32_t shift = 0;
    // Offset of the first written byte that follow has not yet parsed.
    std::size_t followed = 0;
    // Parses the written bytes as frames: four bytes for a status request, eight for anything
    // else. An incomplete frame at the end is left for the next call. The argument is bytes 3 to
    // 6, low byte first, so fd ff ff ff reads as -3.
    void follow() {
        const auto& w = loop.written;
        while (followed + 4 <= w.size()) {
            const std::uint8_t code = w[followed + 2];
            const std::size_t size = code == DeviceLink::CmdRequestStatus ? 4 : 8;
            if (followed + size > w.size()) break;
            if (size == 8) { // the frames with a 4-byte argument
                // The top byte is cast to unsigned before the shift by 24, because shifting the
                // promoted int that far can reach its sign bit.
                const auto arg = static_cast<std::int32_t>(w[followed + 3] | w[followed + 4] << 8 |
                                                           w[followed + 5] << 16 |
                                                           std::uint32_t(w[followed + 6]) << 24);
                if (code == DeviceLink::CmdSetActiveFrequency) tunedKHz = arg;
                if (code == DeviceLink::CmdSetCpuFrequencyShift) shift = arg;
            }
            followed += size;
        }
    }
    QString fdata() const { return dir.filePath("fdata.pas"); }
    QStringList lines() const {
        QStringList out;
        for (int i = 0; i < form.ListBox1->count(); ++i) out << form.ListBox1->item(i)->text();
        return out;
    }
    QByteArray written() const {
        return QByteArray(reinterpret_cast<const char*>(loop.written.data()),
                          static_cast<qsizetype>(loop.written.size()));
    }
    // Counts each occurrence of the two start bytes followed by the code anywhere in the written
    // bytes.
    int framesOf(std::uint8_t code) const {
        const QByteArray w = written();
        return w.count(QByteArray("\x02\x05", 2) + char(code));
    }
    // A row counts as being measured while Edit1 shows that row's frequency.
    bool measuringRow(int row) const {
        return form.Edit1->text() == FrequencyText(ShiftFrequency(row));
    }
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as "(missing)" rather than empty, so it never matches an
    // expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Values fill the row from its start; any position not given stays 0.
ShiftRow row(std::initializer_list<int> values) {
    ShiftRow r{};
    std::size_t k = 0;
    for (const int v : values) r[k++] = static_cast<std::uint8_t>(v);
    return r;
}

} // namespace

// Needed so that ShiftRow can be used as a QTest data column.
Q_DECLARE_METATYPE(ShiftRow)

class TestCpuShift : public QObject {
    Q_OBJECT
  private slots:
    void shiftLevels_data();
    void shiftLevels();
    void bestStep_data();
    void bestStep();
    void fileText();
    void shortRun();
    void cancelledRunWritesNothing_data();
    void cancelledRunWritesNothing();
    void failedWriteKeepsEarlierFile_data();
    void failedWriteKeepsEarlierFile();
    void radioStopsAnswering_data();
    void radioStopsAnswering();
};

// Levels up to 160 give 0, and each level above that adds one, up to a cap of 249: 161 gives 1,
// 408 gives 248, and every level from 409 on, including 0xFFFF, gives 249.
void TestCpuShift::shiftLevels_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("160") << 160 << 0;
    QTest::newRow("161") << 161 << 1;
    QTest::newRow("408") << 408 << 248;
    QTest::newRow("409") << 409 << 249;
    QTest::newRow("0xFFFF is unsigned") << 0xFFFF << 249;
}

void TestCpuShift::shiftLevels() {
    QFETCH(int, level);
    QFETCH(int, value);
    QCOMPARE(ShiftValue(static_cast<std::uint16_t>(level)), value);
}

// The line gives the frequency, the seven values, and the step of the first lowest value, counted
// from -3 for the first position to +3 for the last. In the tie row, the 9s at positions 2 and 3
// give -1.
void TestCpuShift::bestStep_data() {
    QTest::addColumn<int>("khz");
    QTest::addColumn<ShiftRow>("values");
    QTest::addColumn<QString>("line");
    QTest::newRow("tie: first lowest wins")
        << 108000 << row({12, 15, 9, 9, 30, 41, 10}) << "108.000 - 12 15 9 9 30 41 10 / -1";
    QTest::newRow("all equal") << 136975 << row({7, 7, 7, 7, 7, 7, 7})
                               << "136.975 - 7 7 7 7 7 7 7 / -3";
    QTest::newRow("all 249") << 120000 << row({249, 249, 249, 249, 249, 249, 249})
                             << "120.000 - 249 249 249 249 249 249 249 / -3";
    QTest::newRow("lowest last") << 118025 << row({5, 5, 5, 5, 5, 5, 4})
                                 << "118.025 - 5 5 5 5 5 5 4 / 3";
    QTest::newRow("lowest in the middle")
        << 118050 << row({9, 8, 7, 0, 7, 8, 9}) << "118.050 - 9 8 7 0 7 8 9 / 0";
    QTest::newRow("tie on the plus side")
        << 118075 << row({9, 8, 7, 6, 2, 3, 2}) << "118.075 - 9 8 7 6 2 3 2 / 1";
}

void TestCpuShift::bestStep() {
    QFETCH(int, khz);
    QFETCH(ShiftRow, values);
    QFETCH(QString, line);
    QCOMPARE(ShiftListLine(khz, values), line);
}

void TestCpuShift::fileText() {
    ShiftTable table{};
    // Each value is (r * 7 + k) % 250, so rows differ from one another and every value stays below
    // 250.
    for (int r = 0; r < ShiftRows; ++r)
        for (int k = 0; k < ShiftSteps; ++k)
            table[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>((r * 7 + k) % 250);
    const QByteArray text = FdataText(table);

    QVERIFY(text.endsWith("\r\n"));
    // 1160 row lines plus "const", the array header and the closing ");" make 1163 lines, each
    // ending in CR LF, the last one included.
    QCOMPARE(text.count('\n'), 1163);
    QCOMPARE(text.count("\r\n"), 1163);
    const QList<QByteArray> lines = text.chopped(2).split('\n');
    QCOMPARE(lines.size(), 1163);
    QCOMPARE(lines[0], QByteArray("const\r"));
    QCOMPARE(lines[1], QByteArray("CPUFData: array[0..1159,0..6] of byte = (\r"));
    QCOMPARE(lines[2], QByteArray("   (0,1,2,3,4,5,6), //108000\r"));
    // For the last row, 1159 * 7 is 8113, and 8113 % 250 is 113.
    QCOMPARE(lines[1161], QByteArray("   (113,114,115,116,117,118,119) //136975\r"));
    QCOMPARE(lines[1162], QByteArray(");"));
    // Every row line: three blanks, seven values, "," behind all rows but the last, " //" and
    // the frequency without a point.
    const QRegularExpression rowLine(
        R"(^   \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)(,?) //(\d+)\r?$)");
    for (int r = 0; r < ShiftRows; ++r) {
        const auto m = rowLine.match(QString::fromLatin1(lines[r + 2]));
        QVERIFY2(m.hasMatch(), lines[r + 2].constData());
        for (int k = 0; k < ShiftSteps; ++k) QCOMPARE(m.captured(k + 1).toInt(), (r * 7 + k) % 250);
        QCOMPARE(m.captured(8), QString(r < ShiftRows - 1 ? "," : ""));
        // Frequencies step by 25 kHz from 108000, so row 1159 is 136975.
        QCOMPARE(m.captured(9).toInt(), 108000 + 25 * r);
    }
}

void TestCpuShift::shortRun() {
    Rig rig(3);
    rig.form.Button1->click();

    // Under the model, each row reads 40 at its best step and 10 more per step away from it; these
    // three rows have best steps -3, -2 and -1.
    QCOMPARE(rig.lines(), QStringList({"108.000 - 40 50 60 70 80 90 100 / -3",
                                       "108.025 - 50 40 50 60 70 80 90 / -2",
                                       "108.050 - 60 50 40 50 60 70 80 / -1"}));
    QCOMPARE(rig.form.Edit1->text(), QString());
    QVERIFY(rig.errors.isEmpty());

    // Per row: tune, then for each step -3..+3 the shift, a settle wait and the status.
    QVERIFY(rig.written().toHex(' ').startsWith("02 05 00 e0 a5 01 00 11 "
                                                "02 05 81 fd ff ff ff d6 02 05 80 d5 "
                                                "02 05 81 fe ff ff ff d5 02 05 80 d5"));
    // Each row sends one tuning frame and seven pairs of shift and status frames.
    QCOMPARE(rig.framesOf(0x00), 3);
    QCOMPARE(rig.framesOf(0x81), 21);
    QCOMPARE(rig.framesOf(0x80), 21);
    rig.follow();
    // The shift is not reset after the last step.
    QCOMPARE(rig.shift, 3); // left at the last step

    const QByteArray file = readFile(rig.fdata());
    QCOMPARE(file, FdataText(rig.form.measurement().table()));
    // Row 108075 was never measured, so it stays all zero in the file.
    QVERIFY(file.contains("\r\n   (40,50,60,70,80,90,100), //108000\r\n"
                          "   (50,40,50,60,70,80,90), //108025\r\n"
                          "   (60,50,40,50,60,70,80), //108050\r\n"
                          "   (0,0,0,0,0,0,0), //108075\r\n"));
    // fdata.pas is the only file left in the folder after the write.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList("fdata.pas"));
}

void TestCpuShift::cancelledRunWritesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("window closed") << "close";
}

void TestCpuShift::cancelledRunWritesNothing() {
    QFETCH(QString, how);
    Rig rig(5);
    QStringList asked; // a close during the run asks first; Yes stops it
    rig.program.askQuestion = [&](const QString& q) {
        asked << q;
        return true;
    };
    writeFile(rig.fdata(), "earlier\r\n");
    rig.form.show();
    rig.atPump = [&] {
        // "Start" inside the run is refused; the stop comes during row 1.
        if (rig.measuringRow(0)) rig.form.Button1->click();
        // The cancelled() check makes the stop happen once, not on every pump of row 1.
        if (rig.measuringRow(1) && !rig.form.measurement().cancelled()) {
            if (how == "cancel")
                rig.form.Button2->click();
            else
                rig.form.close();
        }
    };
    rig.form.Button1->click();

    QCOMPARE(rig.lines().size(), 2); // the row being measured is completed and listed
    QCOMPARE(asked, how == "close" ? QStringList{"Stop the measurement?"} : QStringList{});
    // Two rows tuned and 14 shift frames sent: the run ends once row 1's seven steps are done.
    QCOMPARE(rig.framesOf(0x00), 2);
    QCOMPARE(rig.framesOf(0x81), 14);
    QCOMPARE(rig.form.Edit1->text(), QString());
    QVERIFY(!rig.form.measurement().running());
    QCOMPARE(readFile(rig.fdata()), QByteArray("earlier\r\n"));
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList("fdata.pas"));
    QVERIFY(rig.errors.isEmpty());
}

void TestCpuShift::failedWriteKeepsEarlierFile_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    QTest::newRow("file size limit") << "fsize"
                                     << "Over the file size limit";
    QTest::newRow("fdata.pas is a folder") << "folder"
                                           << "@ is a directory, not a file";
}

// Two ways to make the write fail. In both, the error report names the problem, and in the
// size-limit case the earlier file survives untouched.
void TestCpuShift::failedWriteKeepsEarlierFile() {
    QFETCH(QString, how);
    QFETCH(QString, message);
    Rig rig(2);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // The guard restores the limit even when a check returns early.
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &saved); });
    if (how == "fsize") {
        writeFile(rig.fdata(), "earlier\r\n");
        // The file system takes 1000 bytes of the new file, no more.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 1000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    } else {
        QVERIFY(QDir(rig.dir.path()).mkdir("fdata.pas"));
    }

    // The limit is lifted right after the run, so the checks and the test's own output are not
    // held to 1000 bytes.
    rig.form.Button1->click();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    // The file's full path replaces '@' in the expected message.
    QCOMPARE(rig.errors, QStringList(QString(message).replace('@', rig.fdata())));
    QCOMPARE(rig.lines().size(), 2);
    QVERIFY(!rig.form.measurement().running());
    if (how == "fsize") {
        QCOMPARE(readFile(rig.fdata()), QByteArray("earlier\r\n"));
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList("fdata.pas"));
    } else {
        QVERIFY(QFileInfo(rig.fdata()).isDir());
    }
}

// Per row the radio gets SetActiveFrequency, then a SetCpuFrequencyShift
// and a RequestStatus per step: 15 commands.
void TestCpuShift::radioStopsAnswering_data() {
    QTest::addColumn<int>("answered"); // commands the radio answers
    QTest::addColumn<int>("listed");   // rows listed before it fell silent
    QTest::newRow("at the first measurement") << 1 << 0;
    // 37 answered commands cover rows 0 and 1 (30), plus row 2's tuning and three shift and status
    // pairs, so the silence starts at row 2's fourth step.
    QTest::newRow("in the middle of row 2") << 15 * 2 + 1 + 2 * 3 << 2;
    // 44 leaves only row 2's last status request unanswered, and even so row 2 is not listed.
    QTest::newRow("at the last status request") << 15 * 3 - 1 << 2;
}

void TestCpuShift::radioStopsAnswering() {
    QFETCH(int, answered);
    QFETCH(int, listed);
    Rig rig(3);
    QStringList messages;
    rig.program.showMessage = [&](const QString& t) { messages << t; };
    writeFile(rig.fdata(), "earlier table");
    rig.loop.sim.faults.stopAfter = answered;
    rig.form.Button1->click();

    // The rows measured without a reply are not filled from the last one.
    QCOMPARE(rig.lines().size(), listed);
    // The message names the frequency of the first row that was not completed.
    const QString at = FrequencyText(ShiftFrequency(listed));
    QCOMPARE(messages,
             QStringList{"The radio stopped answering at " + at + "; fdata.pas was not written."});
    // fdata.pas keeps its earlier content.
    QCOMPARE(readFile(rig.fdata()), QByteArray("earlier table"));
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList("fdata.pas"));
    QCOMPARE(rig.form.Edit1->text(), QString());
    QVERIFY(rig.errors.isEmpty());
    QVERIFY(!rig.form.measurement().running());
}

QTEST_MAIN(TestCpuShift)
#include "tst_cpushift.moc"
