// The protocol trace: what a support engineer reads in the file, and the
// ways to start and stop it.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "core/options.h"
#include "core/program.h"
#include "link/trace.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {
// Reads the trace as Latin-1 and drops empty lines; a file that cannot be opened gives an empty
// list, so every find below reports its missing prefix.
QStringList linesOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
// The line whose text after the timestamp starts with `start`.
QString find(const QStringList& lines, const QString& start) {
    // Skips the 13-character timestamp column and collapses runs of spaces, which is why callers
    // search with two spaces after TX or RX but compare with one.
    for (const QString& l : lines)
        if (l.mid(13).startsWith(start)) return l.mid(13).simplified();
    // Returned instead of an empty string, so a failed QCOMPARE names the prefix it looked for.
    return QStringLiteral("(no line starting with %1)").arg(start);
}
} // namespace

class TestTrace : public QObject {
    Q_OBJECT
  private slots:
    void decodesWhatGoesBothWays();
    void commandLineAndMenu();
};

void TestTrace::decodesWhatGoesBothWays() {
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    Program program;
    test::SimLoop loop(program.link);
    // Link traffic is logged through link.trace, which is pointed at the trace once the file is
    // open.
    QVERIFY(program.trace.Start(path.toStdString()));
    program.link.trace = &program.trace;

    // The simulator's status reply carries these readings: 264 = 0x0108 and 389 = 0x0185 appear as
    // 08 01 and 85 01 in the expected lines.
    loop.sim.adc = {264, 389, 0, 0, 0, 0};
    program.link.RequestStatus();
    program.link.SetTransmit(3);
    const char sentence[] = "$PMRRV42LPN50\r\n";
    program.link.SendRaw(reinterpret_cast<const std::uint8_t*>(sentence), 15);
    program.link.setBootloaderMode(true);
    program.link.SendByte('s');
    program.link.setBootloaderMode(false);
    program.trace.Stop();

    const QStringList lines = linesOf(path);
    QCOMPARE(find(lines, "TX  02 05 80"), QString("TX 02 05 80 D5 RequestStatus"));
    // The status reply is logged twice: once decoded, once as the raw RX frame.
    QCOMPARE(find(lines, "RX  status reply"),
             QString("RX status reply: 08 01 85 01 00 00 00 00 00 00 00 00 00"));
    QCOMPARE(find(lines, "RX  02 05 02"),
             QString("RX 02 05 02 08 01 85 01 00 00 00 00 00 00 00 00 00"));
    QCOMPARE(find(lines, "TX  02 05 0B"), QString("TX 02 05 0B 03 5D SetTransmit"));
    QVERIFY(find(lines, "TX  24 50").endsWith("sentence $PMRRV42LPN50"));
    // 's' is 0x73; in bootloader mode the byte is logged with no frame name or checksum.
    QCOMPARE(find(lines, "TX  73"), QString("TX 73 bootloader"));
    // Every line but the heading starts with a timestamp in milliseconds.
    for (const QString& l : lines.mid(1))
        QVERIFY2(l.left(12).trimmed().toDouble() >= 0, qPrintable(l));
}

void TestTrace::commandLineAndMenu() {
    QTemporaryDir dir;
    Program program;
    program.executableDirectory = dir.path() + '/';
    QStringList messages;
    program.showMessage = [&](const QString& t) { messages << t; };
    // An empty QString means the arguments were accepted; with --trace, CreateWindows must start
    // with the trace active, the menu item checked and the link attached.
    QCOMPARE(ParseCommandLine({"corbel", "--trace", dir.filePath("a.txt")}, program), QString());
    auto windows = CreateWindows(program);
    TForm1& w = *windows->mainWindow;
    QVERIFY(program.trace.Active());
    QVERIFY(w.Trace1->isChecked());
    QVERIFY(program.link.trace);

    w.Trace1->trigger(); // stops
    QVERIFY(!program.trace.Active());
    QVERIFY(!w.Trace1->isChecked());
    QVERIFY(!program.link.trace);

    w.chooseTraceFile = [] { return QString(); }; // cancelled
    w.Trace1->trigger();
    QVERIFY(!program.trace.Active());
    QVERIFY(!w.Trace1->isChecked());

    // The missing subdirectory makes the file unwritable: the trace stays off, the item stays
    // unchecked and exactly one message is shown.
    w.chooseTraceFile = [&] { return dir.filePath("missing/b.txt"); };
    w.Trace1->trigger();
    QVERIFY(!program.trace.Active());
    QVERIFY(!w.Trace1->isChecked());
    QCOMPARE(messages, QStringList{"Cannot write the trace to " + dir.filePath("missing/b.txt")});

    w.chooseTraceFile = [&] { return dir.filePath("b.txt"); };
    w.Trace1->trigger();
    QVERIFY(program.trace.Active());
    QVERIFY(w.Trace1->isChecked());
    QVERIFY(w.close());
    QVERIFY(!program.trace.Active()); // closed with the program, flushed
    QVERIFY(QFile(dir.filePath("b.txt")).size() > 0);
}

QTEST_MAIN(TestTrace)
#include "tst_trace.moc"
