/*
 * Decides where settings and output files live. They go beside the executable when
 * program.folderWritable, or FolderWritable when no hook is set, accepts that folder; otherwise
 * they go in a corbel/ subfolder of the XDG config and data folders. ChooseFolders depends only on
 * its arguments. ChooseProgramFolders feeds it the process environment, stores the result in
 * program.folders and derives backupDirectory from the data folder.
 */
#include "core/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>

#include "core/localpath.h"
#include "core/program.h"

namespace corbel {

namespace {

const char* const SubFolder = "corbel/";

QString withSlash(QString path) {
    if (!path.endsWith('/')) path += '/';
    return path;
}

QString homeFolder(const QProcessEnvironment& environment) {
    QString home = environment.value("HOME");
    // A relative or empty HOME is ignored; the password entry of the real user comes next, then
    // the root folder.
    if (home.startsWith('/')) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return FromLocalBytes(pw->pw_dir);
    return QStringLiteral("/");
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are to be ignored), else its default below the home folder.
QString xdgFolder(const QProcessEnvironment& environment, const char* variable,
                  const char* fallback) {
    const QString value = environment.value(QString::fromLatin1(variable));
    if (value.startsWith('/')) return withSlash(value);
    return withSlash(homeFolder(environment)) + QString::fromLatin1(fallback);
}

} // namespace

bool FolderWritable(const QString& folder) {
    const QString path = folder.isEmpty() ? QDir::currentPath() : folder;
    const QString canonical = QDir(path).canonicalPath();
    // canonicalPath resolves links, so a link into /usr is refused too; a missing folder gives an
    // empty path and is left to the access check.
    if (canonical == "/usr" || canonical.startsWith("/usr/")) return false;
    // AT_EACCESS tests with the effective IDs; creating a file needs both write and search
    // permission on the folder.
    return ::faccessat(AT_FDCWD, LocalPath(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Folders ChooseFolders(const QString& executableDirectory, bool executableDirectoryWritable,
                      const QProcessEnvironment& environment) {
    Folders f;
    if (executableDirectoryWritable) {
        f.settings = executableDirectory;
        f.data = executableDirectory;
        f.marker = QStringList{executableDirectory};
        return f;
    }
    f.besideExecutable = false;
    f.settings = xdgFolder(environment, "XDG_CONFIG_HOME", ".config/") + SubFolder;
    f.data = xdgFolder(environment, "XDG_DATA_HOME", ".local/share/") + SubFolder;
    // Example: with /usr/bin not writable, XDG_CONFIG_HOME unset and HOME=/home/u, settings are
    // /home/u/.config/corbel/, searched for the marker after /usr/bin.
    f.marker = QStringList{executableDirectory, f.settings};
    return f;
}

void ChooseProgramFolders(Program& program) {
    const QString& exe = program.executableDirectory;
    const bool writable =
        program.folderWritable ? program.folderWritable(exe) : FolderWritable(exe);
    program.folders = ChooseFolders(exe, writable, QProcessEnvironment::systemEnvironment());
    // The screen capture's save dialog starts here, so it has to exist.
    if (!program.folders->besideExecutable) QDir().mkpath(program.folders->data);
    program.backupDirectory = program.folders->data + QStringLiteral("backups/");
}

void PrepareSettingsFolder(const Program& program) {
    const QString folder = program.settingsDirectory();
    if (!folder.isEmpty()) QDir().mkpath(folder);
}

} // namespace corbel
