/*
 * Qt Test suite for where the program keeps its settings, its data and the marker file that shows
 * the technical menu. ChooseFolders and FolderWritable are checked on their own with table-driven
 * rows. InstalledStart builds a whole program in temporary folders: the program folder reports
 * itself unwritable and the XDG variables point into a temporary home, so startup has to take the
 * per-user route. Closing the main window is the step that writes RADIO.INI, and a second run()
 * then reads it back as a new start would.
 */
#include <QtTest>

#include <QFileDialog>
#include <QTemporaryDir>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "core/folders.h"
#include "core/inifile.h"
#include "core/program.h"
#include "service/screencapture.h"

using namespace corbel;

namespace {

// Each entry is split at its first '='; section('=', 1) keeps the rest of the entry, so a value
// may itself contain '='.
QProcessEnvironment environment(const QStringList& assignments) {
    QProcessEnvironment env;
    for (const QString& a : assignments) env.insert(a.section('=', 0, 0), a.section('=', 1));
    return env;
}

// Replaces the whole file; the file is closed when f leaves scope, before the caller reads it.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Sets an environment variable for one test and puts the old value back.
struct EnvScope {
    // Whether the variable was set is kept apart from its value, because an unset variable and one
    // set to an empty string are restored differently.
    EnvScope(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvScope() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    const char* name_;
    bool had_;
    QByteArray old_;
};

// An installed program: its folder (exe) cannot be written, the user's
// folders lie in home.
struct InstalledStart {
    // The folders are declared before the EnvScopes that read home.path(), so they exist when the
    // variables are set. Members are destroyed in reverse order, so the variables are restored
    // before the folders are removed.
    QTemporaryDir exe, home;
    EnvScope config{"XDG_CONFIG_HOME", (home.path() + "/cfg").toUtf8()};
    EnvScope data{"XDG_DATA_HOME", (home.path() + "/share").toUtf8()};
    Program program;
    std::unique_ptr<Windows> windows;
    QStringList messages, errors, questions;
    bool quitAnyway = false;

    InstalledStart() {
        program.executableDirectory = exe.path() + '/';
        // Only the program folder, written with its trailing '/', is reported unwritable, so
        // ChooseFolders picks the XDG folders.
        program.folderWritable = [this](const QString& f) { return f != exe.path() + '/'; };
        program.showMessage = [this](const QString& t) { messages << t; };
        program.showErrorReport = [this](const QString& t) { errors << t; };
        // The recorded answer to the quit question; true means quit without saving.
        program.askQuestion = [this](const QString& q) {
            questions << q;
            return quitAnyway;
        };
    }
    // The windows are destroyed first, while the program and the environment they were built with
    // still exist.
    ~InstalledStart() { windows.reset(); }
    QString configFolder() const { return home.path() + "/cfg/corbel/"; }
    QString dataFolder() const { return home.path() + "/share/corbel/"; }
    // The old windows are destroyed before new ones are built, so a second call acts as a fresh
    // program start that reads what the first one's close wrote.
    TForm1& run() {
        windows.reset();
        windows = CreateWindows(program);
        return *windows->mainWindow;
    }
};

} // namespace

class TestFolders : public QObject {
    Q_OBJECT
  private slots:
    void choose_data();
    void choose();
    void folderWritable_data();
    void folderWritable();
    void installedProgramKeepsSettingsInConfigFolder();
    void markerFile_data();
    void markerFile();
    void unwritableConfigFolderStillQuits();
};

// marker is the list of folders, in order, where the marker file is looked for.
void TestFolders::choose_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QStringList>("marker");

    // XDG_DATA_HOME ends in '/' and XDG_CONFIG_HOME does not; the rows below expect a single '/'
    // before "corbel" either way.
    const QStringList xdg{"HOME=/home/tech", "XDG_CONFIG_HOME=/home/tech/cfg",
                          "XDG_DATA_HOME=/home/tech/d/"};
    QTest::newRow("writable: all beside the program, whatever XDG says")
        << "/opt/corbel/" << true << xdg << "/opt/corbel/"
        << "/opt/corbel/" << QStringList{"/opt/corbel/"};
    // An empty program folder stands for the current directory and is kept empty in every result.
    QTest::newRow("writable current directory stays the current directory")
        << "" << true << xdg << ""
        << "" << QStringList{""};
    // When the program folder is read-only, the marker is looked for beside the program first and
    // then in the settings folder.
    QTest::newRow("read-only: the XDG folders")
        << "/usr/bin/" << false << xdg << "/home/tech/cfg/corbel/"
        << "/home/tech/d/corbel/" << QStringList{"/usr/bin/", "/home/tech/cfg/corbel/"};
    QTest::newRow("read-only: their defaults under HOME")
        << "/usr/bin/" << false << QStringList{"HOME=/home/tech"} << "/home/tech/.config/corbel/"
        << "/home/tech/.local/share/corbel/"
        << QStringList{"/usr/bin/", "/home/tech/.config/corbel/"};
    // Relative XDG values fall back to the defaults under HOME; the trailing '/' on HOME does not
    // lead to a doubled '/'.
    QTest::newRow("read-only: relative XDG values are ignored")
        << "/usr/bin/" << false
        << QStringList{"HOME=/home/tech/", "XDG_CONFIG_HOME=cfg", "XDG_DATA_HOME=./d"}
        << "/home/tech/.config/corbel/"
        << "/home/tech/.local/share/corbel/"
        << QStringList{"/usr/bin/", "/home/tech/.config/corbel/"};
}

void TestFolders::choose() {
    QFETCH(QString, exe);
    QFETCH(bool, writable);
    QFETCH(QStringList, env);
    QFETCH(QString, settings);
    QFETCH(QString, data);
    QFETCH(QStringList, marker);
    // The environment is passed in, so the process's own variables play no part in these rows.
    const Folders f = ChooseFolders(exe, writable, environment(env));
    QCOMPARE(f.settings, settings);
    QCOMPARE(f.data, data);
    QCOMPARE(f.marker, marker);
    // Everything is kept beside the program exactly when that folder is writable.
    QCOMPARE(f.besideExecutable, writable);
}

// These rows probe real paths on the test machine; only the temporary folder is expected to be
// writable.
void TestFolders::folderWritable_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("writable");
    // Under /usr even for root: the package manager owns it.
    QTest::newRow("/usr/bin") << "/usr/bin/" << false;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin/" << false;
    QTest::newRow("/usr itself") << "/usr" << false;
    QTest::newRow("missing folder") << "/nonexistent-corbel-folder/" << false;
    QTest::newRow("temporary folder") << QDir::tempPath() + '/' << true;
}

void TestFolders::folderWritable() {
    QFETCH(QString, folder);
    QFETCH(bool, writable);
    QCOMPARE(FolderWritable(folder), writable);
}

void TestFolders::installedProgramKeepsSettingsInConfigFolder() {
    InstalledStart s;
    // A RADIO.INI beside an installed program is not its settings file.
    writeFile(s.exe.filePath("RADIO.INI"), "[Setup]\nCommsPort=7\n");
    // A port index of 0 shows that the RADIO.INI with CommsPort=7 beside the program was not read.
    s.run();
    QCOMPARE(s.program.portIndex, std::uint8_t(0));
    QCOMPARE(s.program.settingsDirectory(), s.configFolder());
    QVERIFY(QFileInfo(s.dataFolder()).isDir()); // made at start for the save dialog
    // Both sides are compared canonically, because the temporary folder's path may go through
    // symbolic links.
    QCOMPARE(QDir(s.windows->screenCapture().saveDialog()->directory()).canonicalPath(),
             QDir(s.dataFolder()).canonicalPath());

    // These values are changed only in memory; the close below must write them to the settings
    // folder.
    s.program.portIndex = 3;
    s.program.freqFilename = "/data/club.dat";
    QVERIFY(s.windows->mainWindow->close());
    QVERIFY(s.errors.isEmpty());
    const IniFile ini(s.configFolder() + "RADIO.INI");
    QCOMPARE(ini.ReadInteger("Setup", "CommsPort", -1), 3);
    QCOMPARE(ini.ReadString("Setup", "FreqFilename", ""), QString("/data/club.dat"));
    // The file beside the program still holds its own value.
    QCOMPARE(IniFile(s.exe.filePath("RADIO.INI")).ReadInteger("Setup", "CommsPort", -1), 7);

    s.run(); // the next start reads it back
    QCOMPARE(s.program.portIndex, std::uint8_t(3));
    QCOMPARE(s.program.freqFilename, QString("/data/club.dat"));
}

// where is "", "exe" or "config", the folder that gets the empty marker file.
void TestFolders::markerFile_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("technical");
    QTest::newRow("installed, none") << true << "" << false;
    QTest::newRow("installed, beside the program") << true << "exe" << true;
    QTest::newRow("installed, in the config folder") << true << "config" << true;
    // With a writable program folder only that folder is searched, so a marker in the settings
    // folder is not seen.
    QTest::newRow("writable folder ignores the config folder") << false << "config" << false;
}

void TestFolders::markerFile() {
    QFETCH(bool, installed);
    QFETCH(QString, where);
    QFETCH(bool, technical);
    InstalledStart s;
    // Replacing the callback turns this into a start beside a writable program folder.
    if (!installed) s.program.folderWritable = [](const QString&) { return true; };
    if (where == "exe") writeFile(s.exe.filePath("48160.359"), "");
    if (where == "config") {
        QVERIFY(QDir().mkpath(s.configFolder()));
        writeFile(s.configFolder() + "48160.359", "");
    }
    QCOMPARE(s.run().technicalMenuVisible(), technical);
}

void TestFolders::unwritableConfigFolderStillQuits() {
    InstalledStart s;
    // A file where the config folder should be: it cannot be made.
    writeFile(s.home.filePath("cfg"), "not a folder");
    // The first close is allowed to go on after one error report and one question.
    s.quitAnyway = true;
    TForm1& w = s.run();
    w.show();
    QVERIFY(w.close());
    // The error names the file that could not be written, inside the folder that could not be
    // made.
    QCOMPARE(s.errors, QStringList{"Unable to write to " + s.configFolder() + "RADIO.INI"});
    QCOMPARE(s.questions, QStringList{"Quit without saving the settings?"});
}

// A QApplication, not a core application, because the tests build widgets and dialogs.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestFolders t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_folders.moc"
