// Every whole download and upload keeps its list in the backups folder,
// the newest 200; a backup comes back as an unsaved change. An upload with
// the radio's list known shows the channels that change and writes only
// those.

#include <cstring>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "commandsrig.h"
#include "freqlist/backups.h"
#include "freqlist/channelcheck.h"

using namespace corbel;
using corbel::test::makeRecord;
using corbel::test::tableBytes;

namespace {

// A CommandsRig with a temporary backup folder and messages collected instead of shown. Its
// simulated radio already holds a full list, so a download yields named channels and an upload has
// something to compare against.
struct Rig : test::CommandsRig {
    QTemporaryDir dir;
    QStringList messages;
    Rig() {
        program.backupDirectory = dir.filePath("backups/");
        program.showMessage = [this](const QString& text) { messages << text; };
        // Channel index n gets 118000 + 25·n kHz; for example, index 3 is 118075. Each name is
        // "RAD" padded with three blanks to length 6, then the 20-byte record is copied into the
        // simulator. The blank padding lets changeListBeforeUpload show that NUL padding in the
        // table is not counted as a change.
        for (int n = 0; n < ChannelCount; ++n) {
            ChannelRecord r = makeRecord(118000 + 25 * n, "RAD", "");
            r.nameLength = 6;
            std::memset(r.name + 3, ' ', 3);
            std::memcpy(loop.sim.channels[n].data(), &r, 20);
        }
    }
    QStringList backups() const {
        // Lists only *.dat files in name order.
        return QDir(program.backupDirectory).entryList({"*.dat"}, QDir::Files, QDir::Name);
    }
    // WriteChannel frames sent, by table index.
    QList<int> uploaded() const {
        QList<int> indexes;
        // The bound i + 20 < size keeps byte i + 19 in range. A frame is recognised by its three
        // leading bytes, and its byte 19 is read as the table index.
        for (std::size_t i = 0; i + 20 < loop.written.size(); ++i)
            if (loop.written[i] == 0x02 && loop.written[i + 1] == 0x05 &&
                loop.written[i + 2] == 0x09)
                indexes << loop.written[i + 19];
        return indexes;
    }
};

} // namespace

class TestBackups : public QObject {
    Q_OBJECT
  private slots:
    void keepsTheNewest200();
    void transfersKeepTheirListAndRestoreBringsItBack();
    void changeListBeforeUpload_data();
    void changeListBeforeUpload();
};

// Writes KeptBackups + 3 backups one second apart, even i as downloads and odd i as uploads. Only
// the newest KeptBackups survive, so the three oldest (i = 0, 1, 2) are gone. A foreign .dat file
// in the folder is neither counted nor deleted.
void TestBackups::keepsTheNewest200() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("data/backups");
    FrequencyTable t{};
    ResetFrequencyTable(t);
    t[2] = makeRecord(121500, "TWR", "ATIS");
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0, 0));
    QVERIFY(QDir().mkpath(folder));
    QFile other(folder + "/notes.dat"); // not a backup: left alone
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QString first;
    for (int i = 0; i < KeptBackups + 3; ++i) {
        const QString path =
            KeepBackup(folder, t, i % 2 ? BackupDirection::Upload : BackupDirection::Download,
                       start.addSecs(i));
        if (i == 0) first = path;
    }
    // The name is built from the backup's time and direction. The first backup's file no longer
    // exists after pruning.
    QCOMPARE(QFileInfo(first).fileName(), QString("2026-03-01_090000-download.dat"));
    QVERIFY(!QFile::exists(first));
    const QList<BackupEntry> list = ListBackups(folder);
    QCOMPARE(list.size(), KeptBackups);
    // Newest first: i = KeptBackups + 2 is even, so it is a download. The oldest kept, i = 3, is
    // odd, so it is an upload.
    QCOMPARE(list.first().time, start.addSecs(KeptBackups + 2));
    QCOMPARE(list.first().direction, BackupDirection::Download);
    QCOMPARE(list.last().time, start.addSecs(3));
    QCOMPARE(list.last().direction, BackupDirection::Upload);
    // The summary lists the named channels by 1-based number. Only index 2 has a name, so it shows
    // "3 TWR".
    QCOMPARE(list.first().channels, QString("3 TWR"));
    QVERIFY(QFile::exists(folder + "/notes.dat"));
    // A backup file holds the 2000 table bytes.
    QCOMPARE(QFileInfo(list.first().path).size(), qint64(2000));
}

void TestBackups::transfersKeepTheirListAndRestoreBringsItBack() {
    Rig rig;
    rig.commands.Downloadfromdevice1Click();
    QCOMPARE(rig.backups().size(), 1);
    QVERIFY(rig.backups().first().endsWith("-download.dat"));
    const FrequencyTable downloaded = rig.program.table;
    MarkTableSaved(rig.program);

    // A cancelled or failed transfer keeps nothing.
    rig.loop.sim.faults.stopAtChannel = 5;
    rig.loop.onPump = [&] {
        if (rig.status.Edit1->text() == "Data link fail") rig.program.cancelFlag = true;
    };
    // Ten edited channels give the upload, which knows the radio's list from the download,
    // something to write.
    for (int n = 0; n < 10; ++n) rig.program.table[n].frequency = 121500;
    rig.commands.Uploadtodevice1Click();
    QCOMPARE(rig.status.Edit1->text(), QString("Data link fail"));
    QCOMPARE(rig.backups().size(), 1);
    QVERIFY(!rig.program.radioTable); // partly written: no longer known
    rig.loop.sim.faults.stopAtChannel = -1;
    rig.program.table = downloaded;

    // Restore: the chosen backup becomes the table, an unsaved change.
    rig.program.table[7] = makeRecord(130000, "NEW", "");
    // The answer is a full path: folder plus the newest file name.
    rig.dialogs.backupAnswer = rig.program.backupDirectory + rig.backups().first();
    // The unsaved edit at index 7 triggers the save question, and Discard lets the restore go
    // ahead.
    rig.program.askSaveChanges = [](const QString&) { return SaveChangesAnswer::Discard; };
    rig.commands.Restorefrombackup1Click();
    QCOMPARE(rig.dialogs.offeredBackups.size(), 1);
    // Summaries show the first four named channels, then "...".
    QCOMPARE(rig.dialogs.offeredBackups.first().channels,
             QString("1 RAD, 2 RAD, 3 RAD, 4 RAD ..."));
    QCOMPARE(tableBytes(rig.program.table), tableBytes(downloaded));
    QVERIFY(!HasUnsavedChanges(rig.program)); // it is what was last saved
    rig.program.table[7] = makeRecord(130000, "NEW", "");
    MarkTableSaved(rig.program);
    // The saved table now differs from the backup, so the restored list counts as unsaved.
    rig.commands.Restorefrombackup1Click();
    QVERIFY(HasUnsavedChanges(rig.program));
    QCOMPARE(rig.program.freqFilename, QString()); // the file name stays
    // Cancelled: nothing changes.
    rig.program.table[7] = makeRecord(130000, "NEW", "");
    // An empty answer means the choice was cancelled.
    rig.dialogs.backupAnswer.clear();
    rig.commands.Restorefrombackup1Click();
    QCOMPARE(rig.program.table[7].frequency, 130000);
    QVERIFY(rig.messages.isEmpty());
}

// rows: what the list changes after a download; whether the user says Yes.
void TestBackups::changeListBeforeUpload_data() {
    // Rows cover an unknown radio, two edits confirmed, an edit refused, and no edit at all.
    QTest::addColumn<bool>("download");     // the radio's list is known
    QTest::addColumn<QList<int>>("edited"); // table indexes given a new frequency
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QString>("message");
    QList<int> all;
    for (int n = 0; n < ChannelCount; ++n) all << n;
    // Without a download the radio's list is unknown, so all channels are written and no question
    // is asked.
    QTest::newRow("radio unknown: all 100, no question")
        << false << QList<int>{3} << true << all << "";
    QTest::newRow("two changed, Yes: those two")
        << true << QList<int>{3, 70} << true << QList<int>{3, 70} << "";
    QTest::newRow("No: nothing") << true << QList<int>{3} << false << QList<int>{} << "";
    // With no real change, the user is told and no frame is sent.
    QTest::newRow("nothing changed: said, nothing sent")
        << true << QList<int>{} << true << QList<int>{}
        << "The radio already holds this list. Nothing was sent.";
}

void TestBackups::changeListBeforeUpload() {
    QFETCH(bool, download);
    QFETCH(QList<int>, edited);
    QFETCH(bool, yes);
    QFETCH(QList<int>, sent);
    QFETCH(QString, message);
    Rig rig;
    if (download) rig.commands.Downloadfromdevice1Click();
    const FrequencyTable before = rig.program.table;
    for (const int n : edited) rig.program.table[n].frequency = 130000;
    // Padding alone is no change: NULs where the radio had blanks.
    std::memset(rig.program.table[50].name + 3, 0, 3);
    // Drops the download's frames so uploaded() sees only this upload.
    rig.loop.written.clear();
    rig.dialogs.confirmAnswer = yes;
    rig.commands.Uploadtodevice1Click();
    QCOMPARE(rig.uploaded(), sent);
    QCOMPARE(rig.messages, message.isEmpty() ? QStringList{} : QStringList{message});
    if (!download || edited.isEmpty()) {
        QVERIFY(rig.dialogs.shownChanges.isEmpty());
    } else {
        QCOMPARE(rig.dialogs.shownChanges.size(), 1);
        const QList<ChannelChange>& changes = rig.dialogs.shownChanges.first();
        QCOMPARE(changes.size(), edited.size());
        // ChannelChange.channel is 1-based. Its radio side is the record before the edit, and its
        // list side is the edited record.
        QCOMPARE(changes.first().channel, edited.first() + 1);
        QCOMPARE(RecordText(changes.first().radio), RecordText(before[edited.first()]));
        QCOMPARE(RecordText(changes.first().list), QString("130.000 RAD -"));
    }
    // A written list is known and kept; asking again changes nothing.
    const int kept = int(rig.backups().filter("-upload.dat").size());
    QCOMPARE(kept, sent.isEmpty() ? 0 : 1);
    if (!sent.isEmpty()) {
        rig.loop.written.clear();
        rig.commands.Uploadtodevice1Click();
        QVERIFY(rig.uploaded().isEmpty());
    }
}

// Generates main, which runs every private slot of TestBackups.
QTEST_MAIN(TestBackups)
#include "tst_backups.moc"
