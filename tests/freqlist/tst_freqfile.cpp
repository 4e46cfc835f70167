// Database file: round trip, short and long files, error texts, and the
// promise that a failed save never destroys the earlier file.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "core/ioerror.h"
#include "core/program.h"
#include "freqlist/freqtable.h"

using namespace corbel;

namespace {

// Views the table's whole storage as raw bytes, so comparisons cover every record field and
// reserved byte, 2000 bytes for a full table of 100 records of 20 bytes.
QByteArray bytesOf(const FrequencyTable& t) {
    return QByteArray(reinterpret_cast<const char*>(t.data()), sizeof t);
}

// Every byte different from its neighbours, reserved bytes included.
FrequencyTable patternTable(std::uint8_t seed) {
    FrequencyTable t;
    auto* b = reinterpret_cast<std::uint8_t*>(t.data());
    // Neighbouring bytes differ by 31 modulo 256, never 0, so no byte equals its neighbour; for
    // example, seed 7 gives 7, 38, 69 and so on, and wraps at byte 8 from 255 to 30.
    for (std::size_t i = 0; i < sizeof t; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return t;
}

void writeRaw(const QString& path, const QByteArray& data) {
    QFile f(path);
    // QVERIFY and QCOMPARE return from this helper only, so a failure here is recorded but the
    // calling test keeps running.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

QByteArray readRaw(const QString& path) {
    QFile f(path);
    // An unreadable or absent file yields an empty array, which then fails any comparison against
    // real table bytes.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Runs fn and returns the EInOutError it threw (code -1 when none).
EInOutError thrownBy(const std::function<void()>& fn) {
    // Only EInOutError is caught; any other exception passes through to the test framework.
    try {
        fn();
    } catch (const EInOutError& e) {
        return e;
    }
    // Code -1 is the marker the tests check to confirm a call finished without throwing.
    return {-1, "no error"};
}

} // namespace

// Tests the frequency table file functions; each slot ending in _data supplies named rows to the
// slot of the same name without the suffix, which QTest runs once per row.
class TestFreqFile : public QObject {
    Q_OBJECT
  private slots:
    void defaultsLeaveCharactersAlone();
    void roundTripIsByteForByte();
    void shortFileReadsWholeRecordsThenFails();
    void longerFileIsCutOnNextWrite();
    void readOnlyFileOpens();
    void readErrors_data();
    void readErrors();
    void errnoMapping_data();
    void errnoMapping();
    void failedSaveKeepsEarlierFile_data();
    void failedSaveKeepsEarlierFile();
    void saveEdgeCases_data();
    void saveEdgeCases();
    void saveTargets_data();
    void saveTargets();
    void inPlaceSaveChecksLimitFirst();
    void startupLoad_data();
    void startupLoad();

  private:
    // One temporary folder is shared by every test function and every data row, so files made by
    // one row are still there for the next.
    QTemporaryDir dir_;
};

void TestFreqFile::defaultsLeaveCharactersAlone() {
    FrequencyTable t = patternTable(7);
    const FrequencyTable before = t;
    // Reset sets frequency to 118000 and clears both lengths and reserved19, yet keeps reserved18
    // and the six name and type bytes; the pattern table makes any change to those kept bytes
    // visible.
    ResetFrequencyTable(t);
    for (std::size_t i = 0; i < t.size(); ++i) {
        QCOMPARE(t[i].frequency, 118000);
        QCOMPARE(t[i].nameLength, 0);
        QCOMPARE(t[i].typeLength, 0);
        QCOMPARE(t[i].reserved19, 0);
        QCOMPARE(t[i].reserved18, before[i].reserved18);
        QVERIFY(std::memcmp(t[i].name, before[i].name, 6) == 0);
        QVERIFY(std::memcmp(t[i].type, before[i].type, 6) == 0);
    }
}

void TestFreqFile::roundTripIsByteForByte() {
    const QString path = dir_.filePath("round.dat");
    const FrequencyTable written = patternTable(1);
    WriteFrequencyFile(written, path);
    // The file holds exactly the table's bytes, with no header or padding.
    QCOMPARE(readRaw(path), bytesOf(written));

    FrequencyTable read{};
    ReadFrequencyFile(read, path);
    QCOMPARE(bytesOf(read), bytesOf(written));
    // Nothing left beside it.
    QCOMPARE(QDir(dir_.path()).entryList({"round.dat*"}, QDir::Files), QStringList{"round.dat"});
}

void TestFreqFile::shortFileReadsWholeRecordsThenFails() {
    const QString path = dir_.filePath("short.dat");
    const FrequencyTable source = patternTable(2);
    // 1990 bytes are 99 whole 20-byte records plus the first 10 bytes of record 99.
    writeRaw(path, bytesOf(source).left(1990));

    // Fills the target with a different pattern so untouched bytes can be told apart from bytes
    // that were read.
    FrequencyTable t = patternTable(99);
    const FrequencyTable before = t;
    const EInOutError e = thrownBy([&] { ReadFrequencyFile(t, path); });
    // The read throws after copying what the file has; nothing already copied is rolled back.
    QCOMPARE(e.code(), int(EInOutError::ReadBeyondEnd));
    QCOMPARE(QString(e.what()), QString("Read beyond end of file"));
    for (int i = 0; i < 99; ++i)
        QVERIFY2(std::memcmp(&t[i], &source[i], 20) == 0, qPrintable(QString::number(i)));
    // The cut record holds the ten bytes that were there.
    QVERIFY(std::memcmp(&t[99], &source[99], 10) == 0);
    QVERIFY(std::memcmp(reinterpret_cast<char*>(&t[99]) + 10,
                        reinterpret_cast<const char*>(&before[99]) + 10, 10) == 0);
}

void TestFreqFile::longerFileIsCutOnNextWrite() {
    const QString path = dir_.filePath("long.dat");
    const FrequencyTable source = patternTable(3);
    // 2000 table bytes followed by 500 extra bytes.
    writeRaw(path, bytesOf(source) + QByteArray(500, 'x'));
    FrequencyTable t{};
    // Extra bytes after the table do not make the read fail.
    ReadFrequencyFile(t, path);
    QCOMPARE(bytesOf(t), bytesOf(source));
    // The save leaves exactly 2000 bytes, dropping the 500-byte tail.
    WriteFrequencyFile(t, path);
    QCOMPARE(readRaw(path), bytesOf(source));
}

void TestFreqFile::readOnlyFileOpens() {
    const QString path = dir_.filePath("ro.dat");
    const FrequencyTable source = patternTable(4);
    writeRaw(path, bytesOf(source));
    // Read permission only, for owner, group and others.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    FrequencyTable t{};
    ReadFrequencyFile(t, path);
    QCOMPARE(bytesOf(t), bytesOf(source));
    // Root ignores the missing write bit, so the refusal is checked only for other users; after
    // the refusal the file must still hold the earlier content.
    if (::geteuid() != 0) {
        const EInOutError e = thrownBy([&] { WriteFrequencyFile(patternTable(5), path); });
        QCOMPARE(QString(e.what()), QString("File access denied"));
        QCOMPARE(readRaw(path), bytesOf(source));
    }
}

void TestFreqFile::readErrors_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("message");
    // In each message, @ is replaced with the full path before comparing.
    QTest::newRow("missing file") << "nothere.dat"
                                  << "File not found";
    QTest::newRow("missing folder") << "nofolder/x.dat"
                                    << "Invalid filename";
    QTest::newRow("file as folder") << "plain.dat/x.dat"
                                    << "Invalid filename";
    // A single name component of 300 characters, longer than the 255 bytes a name may have on
    // common file systems.
    QTest::newRow("name too long") << QString(300, 'n') << "Invalid filename";
    QTest::newRow("folder as file") << "sub"
                                    << "@ is a directory, not a file";
    // Inputs that would block the open or never end.
    QTest::newRow("FIFO") << "pipe.dat"
                          << "@ is a FIFO, not a file";
    // zero.dat is a link to /dev/zero; reading through it would never reach end of file.
    QTest::newRow("link to /dev/zero") << "zero.dat"
                                       << "@ is a device, not a file";
    // A zero-byte file holds no whole record and fails like a short file.
    QTest::newRow("empty file") << "empty.dat"
                                << "Read beyond end of file";
}

void TestFreqFile::readErrors() {
    QFETCH(QString, relative);
    QFETCH(QString, message);
    // Every row rebuilds the fixtures in the shared folder; writeRaw truncates and mkpath accepts
    // a folder that already exists.
    writeRaw(dir_.filePath("plain.dat"), bytesOf(patternTable(6)));
    writeRaw(dir_.filePath("empty.dat"), {});
    QDir(dir_.path()).mkpath("sub");
    // mkfifo fails on an existing name, so the FIFO is made only by the first row that gets here.
    if (!QFileInfo::exists(dir_.filePath("pipe.dat")))
        QCOMPARE(::mkfifo(QFile::encodeName(dir_.filePath("pipe.dat")).constData(), 0600), 0);
    // The result is ignored because the link already exists after the first row.
    QFile::link("/dev/zero", dir_.filePath("zero.dat"));
    FrequencyTable t{};
    const QString path = dir_.filePath(relative);
    const EInOutError e = thrownBy([&] { ReadFrequencyFile(t, path); });
    QCOMPARE(QString(e.what()), QString(message).replace('@', path));
}

void TestFreqFile::errnoMapping_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    // Mapped errors get the fixed codes 3, 4, 5 and 101, with several errno values sharing one
    // message; an unmapped errno keeps its own number as the code and shows it in the text, so
    // EINVAL gives "I/O error 22".
    QTest::newRow("ENOTDIR") << ENOTDIR << "Invalid filename" << 3;
    QTest::newRow("EMFILE") << EMFILE << "Too many open files" << 4;
    QTest::newRow("ENFILE") << ENFILE << "Too many open files" << 4;
    QTest::newRow("EACCES") << EACCES << "File access denied" << 5;
    QTest::newRow("EPERM") << EPERM << "File access denied" << 5;
    QTest::newRow("EROFS") << EROFS << "File access denied" << 5;
    QTest::newRow("ENOSPC") << ENOSPC << "Disk full" << 101;
    QTest::newRow("EDQUOT") << EDQUOT << "Disk full" << 101;
    QTest::newRow("EIO") << EIO << "I/O error 5" << EIO;
    QTest::newRow("EINVAL") << EINVAL << "I/O error 22" << EINVAL;
}

void TestFreqFile::errnoMapping() {
    QFETCH(int, err);
    QFETCH(QString, message);
    QFETCH(int, code);
    // fromErrno only builds the error; nothing is opened, so any path works.
    const EInOutError e = EInOutError::fromErrno(err, dir_.filePath("x.dat").toStdString());
    QCOMPARE(QString(e.what()), message);
    QCOMPARE(e.code(), code);
}

void TestFreqFile::failedSaveKeepsEarlierFile_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    QTest::newRow("file size limit") << "fsize"
                                     << "Over the file size limit";
    QTest::newRow("target is a folder") << "folder"
                                        << "@ is a directory, not a file";
    QTest::newRow("read-only file") << "readonly"
                                    << "File access denied";
    QTest::newRow("folder missing") << "missingfolder"
                                    << "Invalid filename";
}

void TestFreqFile::failedSaveKeepsEarlierFile() {
    QFETCH(QString, how);
    QFETCH(QString, message);
    if (how == "readonly" && ::geteuid() == 0) QSKIP("permissions do not stop root");

    QTemporaryDir work;
    const QString folder = work.filePath("f");
    QVERIFY(QDir().mkpath(folder));
    QString path = folder + "/list.dat";
    const FrequencyTable earlier = patternTable(8);
    // The earlier file that every failing save must leave untouched.
    WriteFrequencyFile(earlier, path);

    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // If a check below returns early, the guard still restores the size limit and gives back write
    // access, so the folder and file can be deleted with the temporary folder.
    auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    });
    if (how == "fsize") {
        // The file system takes 1000 bytes of the new file, no more; the
        // save must not let the signal of the size limit end the program.
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small = saved;
        // 1000 bytes is below the 2000-byte table, so the new content cannot be written in full.
        small.rlim_cur = 1000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    } else if (how == "folder") {
        // The target path names the folder itself.
        path = folder;
    } else if (how == "readonly") {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    } else if (how == "missingfolder") {
        // A parent folder that does not exist.
        path = folder + "/gone/list.dat";
    }

    const EInOutError e = thrownBy([&] { WriteFrequencyFile(patternTable(9), path); });
    // The guard is dismissed and its work done at once, before the checks, so the reads below run
    // with the normal limit and permissions.
    restore.dismiss();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(QString(e.what()), QString(message).replace('@', path));
    // The earlier content is whole, whatever the target path was changed to.
    QCOMPARE(readRaw(folder + "/list.dat"), bytesOf(earlier));
    // Exactly one file remains, so no temporary file of the failed save was left behind.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"list.dat"});
}

void TestFreqFile::saveEdgeCases_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("name of 255 bytes") << "longname";
    QTest::newRow("root keeps the owner") << "owner";
    QTest::newRow("writable file in a locked folder") << "lockedfolder";
}

void TestFreqFile::saveEdgeCases() {
    QFETCH(QString, how);
    const bool root = ::geteuid() == 0;
    if (how == "owner" && !root) QSKIP("only root can save another user's file");
    if (how == "lockedfolder" && root) QSKIP("permissions do not stop root");

    QTemporaryDir work;
    const QString folder = work.filePath("f");
    QVERIFY(QDir().mkpath(folder));
    // 251 characters plus ".dat" make a name of 255 bytes.
    const QString path =
        folder + '/' + (how == "longname" ? QString(251, 'n') + ".dat" : "list.dat");
    WriteFrequencyFile(patternTable(1), path);
    const QByteArray local = QFile::encodeName(path);
    // Hands the file to uid and gid 65534, so the second save replaces a file the saving user does
    // not own.
    if (how == "owner") QCOMPARE(::chown(local.constData(), 65534, 65534), 0);
    // Without write access to the folder no new file can be made beside the target, yet the save
    // must still succeed.
    if (how == "lockedfolder")
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Gives write access back so the temporary folder can be removed.
    auto unlock = qScopeGuard([&] {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    WriteFrequencyFile(patternTable(2), path);
    QCOMPARE(readRaw(path), bytesOf(patternTable(2)));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1); // no temporary file left
    if (how == "owner") {
        // The save keeps the owner and group the file had.
        struct stat st {};
        QCOMPARE(::stat(local.constData(), &st), 0);
        QCOMPARE(int(st.st_uid), 65534);
        QCOMPARE(int(st.st_gid), 65534);
    }
}

// Where a save may go, and where it must not.
void TestFreqFile::saveTargets_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message"); // empty: saved; @ stands for the name saved to
    QTest::newRow("link to a file") << "link"
                                    << "";
    QTest::newRow("link to a link to a file") << "linklink"
                                              << "";
    QTest::newRow("link to a device") << "devlink"
                                      << "@ is a device, not a file";
    QTest::newRow("link to a FIFO") << "fifolink"
                                    << "@ is a FIFO, not a file";
    QTest::newRow("dangling link") << "dangling"
                                   << "@ is a link that points nowhere";
    QTest::newRow("looping link") << "loop"
                                  << "@ is a link that loops";
    QTest::newRow("link planted in a sticky folder") << "planted"
                                                     << "@ is a link that another user put in a "
                                                        "shared folder";
    QTest::newRow("own link in a sticky folder") << "ownsticky"
                                                 << "";
    QTest::newRow("FIFO") << "fifo"
                          << "@ is a FIFO, not a file";
    QTest::newRow("device") << "device"
                            << "@ is a device, not a file";
    QTest::newRow("directory") << "directory"
                               << "@ is a directory, not a file";
    QTest::newRow("stale temporary file") << "stale"
                                          << "";
}

void TestFreqFile::saveTargets() {
    QFETCH(QString, how);
    QFETCH(QString, message);
    QTemporaryDir work;
    const QString folder = work.filePath("f");
    QVERIFY(QDir().mkpath(folder));
    const QString real = folder + "/real.dat";
    // real.dat holds pattern 3, the content that every refused save must leave unchanged.
    writeRaw(real, bytesOf(patternTable(3)));
    QString path = folder + "/list.dat";
    auto local = [](const QString& p) { return QFile::encodeName(p); };

    if (how == "link" || how == "ownsticky") {
        // Mode 01777 makes the folder sticky and writable by all, like a shared folder; the link
        // made here belongs to the test's own user.
        if (how == "ownsticky") QVERIFY(::chmod(local(folder).constData(), 01777) == 0);
        QVERIFY(QFile::link("real.dat", path));
    } else if (how == "linklink") {
        QVERIFY(QFile::link("real.dat", folder + "/middle.dat"));
        // list.dat points to middle.dat, which points to real.dat, two steps deep.
        QVERIFY(QFile::link(folder + "/middle.dat", path));
    } else if (how == "devlink") {
        QVERIFY(QFile::link("/dev/null", path));
    } else if (how == "fifolink" || how == "fifo") {
        QCOMPARE(::mkfifo(local(folder + "/pipe").constData(), 0600), 0);
        if (how == "fifolink")
            QVERIFY(QFile::link("pipe", path));
        else
            path = folder + "/pipe";
    } else if (how == "dangling") {
        QVERIFY(QFile::link("gone.dat", path));
    } else if (how == "loop") {
        // list.dat and list2.dat point to each other, so resolving them never ends.
        QVERIFY(QFile::link("list2.dat", path));
        QVERIFY(QFile::link("list.dat", folder + "/list2.dat"));
    } else if (how == "planted") {
        // Another user's link in a folder like /tmp.
        if (::geteuid() != 0) QSKIP("only root can plant another user's link");
        // lchown changes the owner of the link itself, not of real.dat.
        QVERIFY(::chmod(local(folder).constData(), 01777) == 0);
        QVERIFY(QFile::link("real.dat", path));
        QCOMPARE(::lchown(local(path).constData(), 65534, 65534), 0);
    } else if (how == "device") {
        path = "/dev/null";
    } else if (how == "directory") {
        path = folder + "/sub.dat";
        QVERIFY(QDir().mkpath(path));
    } else if (how == "stale") {
        // A save killed half-way, of a process that has ended.
        QProcess gone;
        // Runs a short-lived process only to get a process id that has already ended.
        gone.start("true");
        QVERIFY(gone.waitForStarted());
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        // A leftover named after the ended process, which the save may remove.
        const QString stale = QStringLiteral("%1/.~%2-0").arg(folder).arg(pid);
        writeRaw(stale, "half");
        // A leftover named after the parent of the test process, which is still running, must be
        // kept.
        const QString running = QStringLiteral("%1/.~%2-0").arg(folder).arg(::getppid());
        writeRaw(running, "its own");
    }
    // Records the inode of /dev/null, so a node that had been replaced would show.
    struct stat nullBefore {};
    ::stat("/dev/null", &nullBefore);

    const EInOutError e = thrownBy([&] { WriteFrequencyFile(patternTable(4), path); });
    if (!message.isEmpty()) {
        QCOMPARE(QString(e.what()), QString(message).replace('@', path));
        // Nothing was replaced: the other file, the link, the node.
        QCOMPARE(readRaw(real), bytesOf(patternTable(3)));
        struct stat st {};
        if (how == "devlink" || how == "device") {
            QCOMPARE(::stat("/dev/null", &st), 0);
            QVERIFY(S_ISCHR(st.st_mode));
            QCOMPARE(st.st_ino, nullBefore.st_ino);
        }
        if (how == "fifo" || how == "fifolink") {
            QCOMPARE(::stat(local(folder + "/pipe").constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        }
        // In these cases the path itself is a node, not a link, so only the link cases check that
        // the link survived.
        if (how != "device" && how != "directory" && how != "fifo")
            QVERIFY(QFileInfo(path).isSymLink());
        return;
    }
    // Code -1 means the save returned without throwing.
    QCOMPARE(e.code(), -1);
    QCOMPARE(readRaw(path), bytesOf(patternTable(4)));
    // Saving through a link writes the file it points to instead of replacing the link.
    if (how == "link" || how == "linklink" || how == "ownsticky") {
        // The link stays a link; the file it points to has the list.
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readRaw(real), bytesOf(patternTable(4)));
    }
    if (how == "stale") {
        // Hidden is needed because the leftover names start with a dot.
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        // The ended process's leftover is gone; the running one's remains beside the two data
        // files.
        QCOMPARE(left,
                 (QStringList{QStringLiteral(".~%1-0").arg(::getppid()), "list.dat", "real.dat"}));
    }
}

// A writable file in a folder the user may not write is written in place:
// a content the file-size limit cannot take is refused before a byte of
// the old file changes.
void TestFreqFile::inPlaceSaveChecksLimitFirst() {
    QTemporaryDir work;
    const QString folder = work.filePath("locked");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/list.dat";
    // 1500 bytes of 'o', below the table's 2000 bytes but above the limit set in the child.
    writeRaw(path, QByteArray(1500, 'o')); // shorter than the new list
    const QByteArray local = QFile::encodeName(path);
    const QByteArray localFolder = QFile::encodeName(folder);
    // The file is writable by anyone and the folder by none; the work folder is opened to others
    // so a child running as another user can reach the file.
    QVERIFY(::chmod(local.constData(), 0666) == 0);
    QVERIFY(::chmod(localFolder.constData(), 0555) == 0);
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    // Gives write access back to the folder at the end so the temporary folder can be removed.
    auto unlock = qScopeGuard([&] { ::chmod(localFolder.constData(), 0755); });

    // As a user who cannot write the folder: root can, so a child becomes
    // nobody when run as root.
    const pid_t child = ::fork();
    // The child ends with _exit and a code the parent checks: 0 when the save is refused with the
    // size-limit text, 10 if the switch of user failed, 11 if the folder is still writable, 12 for
    // another error, and 13 if nothing was thrown.
    if (child == 0) {
        // Group is set before user, because after setuid drops root the process could no longer
        // change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        if (::access(localFolder.constData(), W_OK) == 0) ::_exit(11);
        // A limit of 1024 bytes: the new 2000 bytes cannot fit, so the save must refuse before
        // touching the old 1500.
        struct rlimit small {
            1024, 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            WriteFrequencyFile(patternTable(5), QString::fromLocal8Bit(local));
        } catch (const EInOutError& e) {
            ::_exit(std::strcmp(e.what(), "Over the file size limit") == 0 ? 0 : 12);
        }
        ::_exit(13);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The old content is unchanged: not one byte was written.
    QCOMPARE(readRaw(path), QByteArray(1500, 'o'));
}

void TestFreqFile::startupLoad_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileSize"); // -1: no file
    QTest::addColumn<QString>("message");
    // An empty name stands for no remembered file; a size of -1 means no file is made.
    QTest::newRow("no remembered file") << "" << -1 << "";
    QTest::newRow("remembered file gone") << "gone.dat" << -1 << "";
    QTest::newRow("remembered file") << "start.dat" << 2000 << "";
    QTest::newRow("remembered file short") << "start.dat" << 1990 << "Read beyond end of file";
}

void TestFreqFile::startupLoad() {
    QFETCH(QString, name);
    QFETCH(int, fileSize);
    QFETCH(QString, message);
    QTemporaryDir work;
    const QString path = name.isEmpty() ? QString() : work.filePath(name);
    const FrequencyTable source = patternTable(10);
    // Writes the full table or a cut prefix of it.
    if (fileSize >= 0) writeRaw(path, bytesOf(source).left(fileSize));

    Program program;
    program.freqFilename = path;
    const EInOutError e = thrownBy([&] { StartupLoad(program); });
    // The remembered name stays as it was in every row, even when loading fails.
    QCOMPARE(program.freqFilename, path);
    if (!message.isEmpty()) {
        QCOMPARE(QString(e.what()), message);
        return;
    }
    QCOMPARE(e.code(), -1);
    if (fileSize == 2000) {
        QCOMPARE(bytesOf(program.table), bytesOf(source));
        return;
    }
    // Without a file, the loaded table must equal a zero-initialised table after
    // ResetFrequencyTable.
    FrequencyTable defaults{};
    ResetFrequencyTable(defaults);
    QCOMPARE(bytesOf(program.table), bytesOf(defaults));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestFreqFile)
#include "tst_freqfile.moc"
