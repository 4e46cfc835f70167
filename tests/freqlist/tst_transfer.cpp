// Upload and download against the simulator core through the in-process
// loop: every pump delivers the simulator's answer and is one tick.

#include <cstring>
#include <functional>

#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "commandsrig.h"
#include "core/program.h"
#include "fixtures.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"
#include "tests/support/linkaccess.h"
#include "tests/support/simloop.h"

using namespace corbel;
using corbel::test::FakeDialogs;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {

struct Rig : test::CommandsRig {
    QList<bool> runningCalls;
    QStringList texts; // every progress text, in order

    Rig() {
        commands.onTransferRunning = [this](bool running) { runningCalls << running; };
        QObject::connect(status.Edit1, &QLineEdit::textChanged,
                         [this](const QString& t) { texts << t; });
    }
    // Channel n of the radio, as it would arrive.
    std::array<std::uint8_t, 20>& radio(int n) { return loop.sim.channels[n]; }
    std::uint64_t commandsWithCode(std::uint8_t code) const {
        std::uint64_t count = 0;
        for (std::size_t i = 0; i + 2 < loop.written.size(); ++i)
            if (loop.written[i] == 0x02 && loop.written[i + 1] == 0x05 &&
                loop.written[i + 2] == code)
                ++count;
        return count;
    }
};

// Calls back on every paint of a widget, before it is painted.
class PaintSpy : public QObject {
  public:
    PaintSpy(QWidget* widget, std::function<void()> onPaint) : onPaint_(std::move(onPaint)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) onPaint_();
        return false;
    }

  private:
    std::function<void()> onPaint_;
};

void putRecord(std::array<std::uint8_t, 20>& out, const ChannelRecord& r) {
    std::memcpy(out.data(), &r, 20);
}

ChannelRecord radioRecord(int n) {
    char name[16]; // room for any int: n is 0 to 99, the name 4 characters
    std::snprintf(name, sizeof name, "CH%02d", n);
    ChannelRecord r = makeRecord(118000 + 25 * n, name, "APP");
    r.nameLength = 6;
    r.typeLength = 6;
    std::memset(r.name + 4, ' ', 2);
    std::memset(r.type + 3, ' ', 3);
    return r;
}

} // namespace

class TestTransfer : public QObject {
    Q_OBJECT
  private slots:
    void uploadDefaultTable();
    void uploadRefusesWhatTheRadioWouldChange_data();
    void uploadRefusesWhatTheRadioWouldChange();
    void downloadCorrections_data();
    void downloadCorrections();
    void cancelDuringDownload();
    void uploadFailure_data();
    void uploadFailure();
    void downloadFailureKeepsEntry_data();
    void downloadFailureKeepsEntry();
    void noTransferInsideTransfer();
    void lateRepliesNeverShiftChannels_data();
    void lateRepliesNeverShiftChannels();
    void noWaitBetweenChannels_data();
    void noWaitBetweenChannels();
    void progressDrawnWhileRequestIsOnTheLine_data();
    void progressDrawnWhileRequestIsOnTheLine();
};

void TestTransfer::noWaitBetweenChannels_data() {
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

// With a radio that answers at once, each channel costs the one wait pump
// that brings its reply: the text is drawn and Cancel taken without waiting
// for another event, which would be the next tick.
void TestTransfer::noWaitBetweenChannels() {
    QFETCH(bool, upload);
    Rig rig;
    int pending = 0;
    rig.commands.pumpPending = [&] {
        ++pending;
        QCoreApplication::processEvents();
    };
    const long pumps0 = rig.loop.pumps;
    if (upload)
        rig.commands.Uploadtodevice1Click();
    else
        rig.commands.Downloadfromdevice1Click();
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
    QCOMPARE(rig.loop.pumps - pumps0, 100L);
    QCOMPARE(pending, 100);
}

void TestTransfer::progressDrawnWhileRequestIsOnTheLine_data() {
    noWaitBetweenChannels_data();
}

// Drawing the progress text takes longer than anything else between a
// reply and the next request: it must happen in the request's wait, while
// the request is on the line, not before the request is written.
void TestTransfer::progressDrawnWhileRequestIsOnTheLine() {
    QFETCH(bool, upload);
    Rig rig;
    // The wait pumps run Qt's events as the real link's pump does.
    rig.loop.onPump = [] { QCoreApplication::processEvents(); };
    const std::size_t frameSize = upload ? 21 : 5;
    struct Paint {
        QString text;
        std::size_t written;
    };
    QList<Paint> paints;
    PaintSpy spy(rig.status.Edit1, [&] {
        paints << Paint{rig.status.Edit1->text(), rig.loop.written.size()};
    });
    if (upload)
        rig.commands.Uploadtodevice1Click();
    else
        rig.commands.Downloadfromdevice1Click();
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
    const QString progress = upload ? "Uploading channel " : "Downloading channel ";
    QSet<int> drawn;
    for (const Paint& p : paints) {
        if (!p.text.startsWith(progress)) continue;
        const int n = p.text.mid(progress.size()).toInt();
        drawn << n;
        QVERIFY2(p.written >= frameSize * std::size_t(n + 1),
                 qPrintable(p.text + " drawn before its request was written"));
    }
    QCOMPARE(drawn.size(), 100);
}

// Replies that come later than a try's time-out: the reply to a first try
// must not be taken for the next channel's, and an upload's late
// acknowledge must not answer the download that follows it.
void TestTransfer::lateRepliesNeverShiftChannels_data() {
    QTest::addColumn<int>("delayTicks");
    QTest::addColumn<int>("stretchTicks");
    QTest::addColumn<bool>("uploadFirst");
    QTest::newRow("download, replies 1.2 tries late") << 12 << 0 << false;
    QTest::newRow("download, replies 2.5 tries late") << 25 << 0 << false;
    QTest::newRow("upload, then download") << 12 << 0 << true;
    // Ticks that come late make a try last longer than its 10 ticks: the
    // reply to the second try then comes more than a try after the first.
    QTest::newRow("download, second try stretched by late ticks") << 12 << 3 << false;
}

void TestTransfer::lateRepliesNeverShiftChannels() {
    QFETCH(int, delayTicks);
    QFETCH(int, stretchTicks);
    QFETCH(bool, uploadFirst);
    Rig rig;
    for (int n = 0; n < 100; ++n) putRecord(rig.radio(n), radioRecord(n));
    rig.loop.delayPumps = delayTicks;
    // A failed transfer waits for Cancel; press it so the test ends.
    rig.loop.onPump = [&] {
        // Every channel takes two tries (5-byte frames): the second one's
        // reply comes stretchTicks later than the first one's.
        if (stretchTicks > 0)
            rig.loop.delayPumps = delayTicks + (rig.loop.written.size() / 5 % 2 ? stretchTicks : 0);
        if (rig.status.Edit1->text() == "Data link fail") rig.program.cancelFlag = true;
    };
    if (uploadFirst) {
        for (int n = 0; n < 100; ++n) rig.program.table[n] = radioRecord(n);
        rig.commands.Uploadtodevice1Click();
        QCOMPARE(rig.status.Edit1->text(), QString("Done"));
        ResetFrequencyTable(rig.program.table);
    }
    rig.commands.Downloadfromdevice1Click();
    for (int n = 0; n < 100; ++n) QCOMPARE(rig.program.table[n].frequency, 118000 + 25 * n);
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
}

void TestTransfer::uploadDefaultTable() {
    Rig rig;
    StoreShortText("TWR", rig.program.table[1].nameLength, rig.program.table[1].name);
    rig.status.Edit1->setText("Done");
    rig.texts.clear();
    rig.commands.Uploadtodevice1Click();

    QCOMPARE(rig.loop.written.size(), std::size_t(100 * 21));
    for (int n = 0; n < 100; ++n) {
        const std::uint8_t* f = rig.loop.written.data() + 21 * n;
        const QByteArray frame(reinterpret_cast<const char*>(f), 21);
        QByteArray expected("\x02\x05\x09\xF0\xCC\x01\x00", 7);
        expected += n == 1 ? QByteArray("TWR   ") : QByteArray(6, '\0');
        expected += QByteArray(6, '\0');
        expected += char(n);
        std::uint8_t sum = 0x55;
        for (int i = 2; i < 20; ++i) sum ^= static_cast<std::uint8_t>(expected[i]);
        expected += char(sum);
        if (n != 1) QCOMPARE(std::uint8_t(expected[20]), std::uint8_t(0x61 ^ n));
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rig.radio(1).data()) + 5, 6),
             QByteArray("TWR   "));
    QCOMPARE(rig.texts.first(), QString());
    QCOMPARE(rig.texts.at(1), QString("Uploading channel 0"));
    QCOMPARE(rig.texts.size(), 102);
    QCOMPARE(rig.texts.at(rig.texts.size() - 2), QString("Uploading channel 99"));
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
    QVERIFY(!rig.status.isVisible());
    QCOMPARE(rig.runningCalls, (QList<bool>{true, false}));
    QVERIFY(!rig.program.transferRunning);
}

// Only what the radio holds as it is goes up; NULs and blanks at the end
// of a name or type are padding, in any mix.
void TestTransfer::uploadRefusesWhatTheRadioWouldChange_data() {
    QTest::addColumn<int>("khz");
    QTest::addColumn<QByteArray>("name"); // six character bytes of channel 12
    QTest::addColumn<QString>("message"); // empty: the upload goes
    const QByteArray twr("TWR   ");
    QTest::newRow("in band") << 136975 << twr << "";
    QTest::newRow("NULs and blanks pad") << 121500 << QByteArray("AB \0 \0", 6) << "";
    QTest::newRow("above the band")
        << 140010 << twr << "Channel 12: 140.010 is outside 108.000 to 136.975. Nothing was sent.";
    QTest::newRow("below the band")
        << 107975 << twr << "Channel 12: 107.975 is outside 108.000 to 136.975. Nothing was sent.";
    QTest::newRow("off the step")
        << 118010 << twr << "Channel 12: 118.010 is not on the 25 kHz step. Nothing was sent.";
    QTest::newRow("NUL inside the name")
        << 118000 << QByteArray("A\0B   ", 6)
        << "Channel 12: the name holds a character outside printable ASCII. Nothing was sent.";
    QTest::newRow("DEL")
        << 118000 << QByteArray("\x7F     ")
        << "Channel 12: the name holds a character outside printable ASCII. Nothing was sent.";
    QTest::newRow("Latin-1 letter behind the length")
        << 118000 << QByteArray("AB\xE9   ")
        << "Channel 12: the name holds a character outside printable ASCII. Nothing was sent.";
}

void TestTransfer::uploadRefusesWhatTheRadioWouldChange() {
    QFETCH(int, khz);
    QFETCH(QByteArray, name);
    QFETCH(QString, message);
    Rig rig;
    QStringList shown;
    rig.program.showMessage = [&](const QString& text) { shown << text; };
    ChannelRecord& r = rig.program.table[11];
    r.frequency = khz;
    r.nameLength = 2;
    std::memcpy(r.name, name.constData(), 6);
    rig.commands.Uploadtodevice1Click();
    if (message.isEmpty()) {
        QVERIFY(shown.isEmpty());
        QCOMPARE(rig.loop.written.size(), std::size_t(100 * 21));
        return;
    }
    QCOMPARE(shown, QStringList{message});
    QVERIFY(rig.loop.written.empty());
    QVERIFY(!rig.status.isVisible());

    // Several channels: each on its line, then the one closing sentence.
    rig.program.table[40].frequency = 99000;
    shown.clear();
    rig.commands.Uploadtodevice1Click();
    QCOMPARE(shown.size(), 1);
    const QStringList lines = shown[0].split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QString("Channel 41: 99.000 is outside 108.000 to 136.975."));
    QCOMPARE(lines[2], QString("Nothing was sent."));
    QVERIFY(rig.loop.written.empty());
}

void TestTransfer::downloadCorrections_data() {
    QTest::addColumn<int>("khz");
    QTest::addColumn<QByteArray>("name"); // 6 bytes as sent
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("storedKhz");
    QTest::addColumn<QByteArray>("storedName");
    QTest::addColumn<QByteArray>("storedType");
    const QByteArray blanks(6, ' ');
    QTest::newRow("above the band") << 136980 << QByteArray("TWR   ") << QByteArray("ATIS  ")
                                    << 136975 << QByteArray("TWR   ") << QByteArray("ATIS  ");
    QTest::newRow("off the raster") << 121510 << blanks << blanks << 108000 << blanks << blanks;
    QTest::newRow("zero") << 0 << blanks << blanks << 108000 << blanks << blanks;
    QTest::newRow("below the band") << 107000 << blanks << blanks << 108000 << blanks << blanks;
    QTest::newRow("far above") << 140000 << blanks << blanks << 136975 << blanks << blanks;
    QTest::newRow("band edge") << 108000 << blanks << blanks << 108000 << blanks << blanks;
    QTest::newRow("name starts with 0x00")
        << 118000 << QByteArray("\0ABCDE", 6) << QByteArray("ATIS  ") << 118000 << blanks
        << QByteArray("ATIS  ");
    QTest::newRow("first characters at the edges")
        << 118000 << QByteArray("\x7F\x01XY  ", 6) << QByteArray("\x80TIS  ", 6) << 118000
        << QByteArray("\x7F\x01XY  ", 6) << blanks;
    QTest::newRow("type starts with 0x1F") << 118000 << QByteArray(" GND  ")
                                           << QByteArray("\x1F"
                                                         "ATIS ",
                                                         6)
                                           << 118000 << QByteArray(" GND  ") << blanks;
}

void TestTransfer::downloadCorrections() {
    QFETCH(int, khz);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(int, storedKhz);
    QFETCH(QByteArray, storedName);
    QFETCH(QByteArray, storedType);
    Rig rig;
    // Among ordinary channels, with odd lengths and reserved bytes.
    auto& rec = rig.radio(57);
    std::memcpy(rec.data(), &khz, 4);
    rec[4] = 2;
    std::memcpy(rec.data() + 5, name.constData(), 6);
    rec[11] = 0;
    std::memcpy(rec.data() + 12, type.constData(), 6);
    rec[18] = 0xA5;
    rec[19] = 0x5A;

    rig.commands.Downloadfromdevice1Click();

    const ChannelRecord& r = rig.program.table[57];
    QCOMPARE(r.frequency, storedKhz);
    QCOMPARE(r.nameLength, 6);
    QCOMPARE(r.typeLength, 6);
    QCOMPARE(QByteArray(r.name, 6), storedName);
    QCOMPARE(QByteArray(r.type, 6), storedType);
    QCOMPARE(r.reserved18, 0xA5);
    QCOMPARE(r.reserved19, 0x5A);
    QCOMPARE(rig.program.table[56].frequency, 118000);
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
    QCOMPARE(rig.texts.at(rig.texts.size() - 2), QString("Downloading channel 99"));
}

void TestTransfer::cancelDuringDownload() {
    Rig rig;
    for (int n = 0; n < 100; ++n) putRecord(rig.radio(n), radioRecord(n));
    for (auto& r : rig.program.table) r = makeRecord(130000, "MINE", "OLD");
    const FrequencyTable before = rig.program.table;

    // Cancel is clicked while channel 10 is in its wait, once its reply is in.
    rig.loop.onPump = [&] {
        if (rig.status.Edit1->text() == "Downloading channel 10" &&
            rig.program.link.acknowledgeFlag() && !rig.program.cancelFlag) {
            QVERIFY(rig.status.isVisible());
            QTest::mouseClick(rig.status.Button1, Qt::LeftButton);
        }
    };
    rig.commands.Downloadfromdevice1Click();

    QVERIFY(rig.program.cancelFlag);
    QCOMPARE(rig.commandsWithCode(0x0A), std::uint64_t(11));
    for (int n = 0; n <= 10; ++n) {
        const ChannelRecord expected = radioRecord(n);
        QVERIFY2(std::memcmp(&rig.program.table[n], &expected, 20) == 0,
                 qPrintable(QString::number(n)));
    }
    for (int n = 11; n < 100; ++n) QVERIFY(std::memcmp(&rig.program.table[n], &before[n], 20) == 0);
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
    QVERIFY(!rig.status.isVisible());
}

void TestTransfer::uploadFailure_data() {
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<int>("how"); // 0 Cancel button, 1 title bar, 2 Escape
    QTest::newRow("radio silent from channel 40, Cancel") << 40 << true << 0;
    QTest::newRow("radio silent from channel 40, closed") << 40 << true << 1;
    QTest::newRow("radio silent from channel 0, Escape") << 0 << true << 2;
    QTest::newRow("port not available") << 0 << false << 0;
}

void TestTransfer::uploadFailure() {
    QFETCH(int, stopAt);
    QFETCH(bool, portOpen);
    QFETCH(int, how);
    Rig rig;
    rig.loop.sim.faults.stopAtChannel = stopAt;
    rig.program.link.setPortAvailable(portOpen);
    for (int n = 0; n < 100; ++n) rig.program.table[n] = radioRecord(n);

    int pumpsInFailure = 0;
    rig.loop.onPump = [&] {
        if (rig.status.Edit1->text() != "Data link fail") return;
        // The text stays and the window stays up until the user ends it.
        QVERIFY(rig.status.isVisible());
        if (++pumpsInFailure < 50) return;
        if (how == 0) QTest::mouseClick(rig.status.Button1, Qt::LeftButton);
        if (how == 1) rig.status.close();
        if (how == 2) QTest::keyClick(&rig.status, Qt::Key_Escape);
    };
    rig.commands.Uploadtodevice1Click();

    QCOMPARE(pumpsInFailure, 50);
    QVERIFY(!rig.status.isVisible());
    QCOMPARE(rig.status.Edit1->text(), QString("Data link fail"));
    // The failing channel had its three tries; no later one was tried.
    QCOMPARE(rig.commandsWithCode(0x09), std::uint64_t(portOpen ? stopAt + 3 : 0));
    for (int n = 0; n < 100; ++n) {
        const ChannelRecord mine = radioRecord(n);
        const bool written = std::memcmp(rig.radio(n).data(), &mine, 18) == 0;
        QVERIFY2(written == (n < stopAt && portOpen), qPrintable(QString::number(n)));
    }
    QVERIFY(!rig.program.transferRunning);
}

void TestTransfer::downloadFailureKeepsEntry_data() {
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("ackOnly");
    QTest::addColumn<int>("failing");
    QTest::newRow("radio silent from channel 40") << 40 << false << 40;
    QTest::newRow("acknowledge instead of channel reply") << -1 << true << 0;
}

void TestTransfer::downloadFailureKeepsEntry() {
    QFETCH(int, stopAt);
    QFETCH(bool, ackOnly);
    QFETCH(int, failing);
    Rig rig;
    rig.loop.sim.faults.stopAtChannel = stopAt;
    rig.loop.sim.faults.ackInsteadOfChannel = ackOnly;
    for (int n = 0; n < 100; ++n) putRecord(rig.radio(n), radioRecord(n));
    for (auto& r : rig.program.table) r = makeRecord(130000, "MINE", "OLD");
    const FrequencyTable before = rig.program.table;
    // A reply left over from earlier must not be taken for the failing channel.
    const ChannelRecord stale = radioRecord(77);
    std::memcpy(LinkTestAccess::channelReplyBuffer(rig.program.link).data(), &stale, 20);

    rig.loop.onPump = [&] {
        if (rig.status.Edit1->text() == "Data link fail")
            QTest::mouseClick(rig.status.Button1, Qt::LeftButton);
    };
    rig.commands.Downloadfromdevice1Click();

    QCOMPARE(rig.status.Edit1->text(), QString("Data link fail"));
    for (int n = 0; n < failing; ++n) {
        const ChannelRecord expected = radioRecord(n);
        QVERIFY(std::memcmp(&rig.program.table[n], &expected, 20) == 0);
    }
    for (int n = failing; n < 100; ++n)
        QVERIFY2(std::memcmp(&rig.program.table[n], &before[n], 20) == 0,
                 qPrintable(QString::number(n)));
}

void TestTransfer::noTransferInsideTransfer() {
    Rig rig;
    rig.dialogs.saveAnswer = "/nonexistent/x.dat";
    rig.dialogs.openAnswer = "/nonexistent/x.dat";
    int pumpsWhileRunning = 0;
    rig.loop.onPump = [&] {
        if (!rig.program.transferRunning) return;
        if (++pumpsWhileRunning != 100) return;
        // Menu commands that get through during the upload's pumping.
        rig.commands.Downloadfromdevice1Click();
        rig.commands.Uploadtodevice1Click();
        rig.commands.New1Click();
        rig.commands.Open1Click();
        rig.commands.Saveas1Click();
        rig.commands.Save1Click();
        rig.commands.Edit1Click();
        QVERIFY(rig.program.transferRunning);
    };
    rig.commands.Uploadtodevice1Click();
    QVERIFY(pumpsWhileRunning >= 100);
    QCOMPARE(rig.commandsWithCode(0x0A), std::uint64_t(0));
    QCOMPARE(rig.commandsWithCode(0x09), std::uint64_t(100));
    QCOMPARE(rig.dialogs.saveAsked + rig.dialogs.openAsked, 0);
    QCOMPARE(rig.runningCalls, (QList<bool>{true, false}));
    QCOMPARE(rig.status.Edit1->text(), QString("Done"));
}

QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
