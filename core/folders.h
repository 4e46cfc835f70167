#pragma once

// Where the program keeps its settings and output files. Beside the
// executable, as the radio's own tools always did, whenever that folder is
// writable; an installed program (/usr/bin) uses the user's XDG folders.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace corbel {

struct Program;

struct Folders {
    // Each with its trailing '/'; empty means the current directory.
    QString settings; // "RADIO.INI"
    QString data;     // "fdata.pas", the screen capture's first folder
    // Searched for the marker file, in this order.
    QStringList marker;
    bool besideExecutable = true;
};

// Whether the program may keep its files in this folder: the effective
// user can create files in it, and it does not lie under /usr, which
// belongs to the package manager even when root runs the program.
bool FolderWritable(const QString& folder);

// Pure choice, for a given writability and environment: beside the
// executable, or $XDG_CONFIG_HOME/corbel/ (default ~/.config/corbel/) for
// the settings and $XDG_DATA_HOME/corbel/ (default ~/.local/share/corbel/)
// for the output files, with the marker file looked for in the executable's
// folder and then the settings folder.
Folders ChooseFolders(const QString& executableDirectory, bool executableDirectoryWritable,
                      const QProcessEnvironment& environment);

// Chooses program.folders from its executable directory and the process
// environment, and creates the data folder when it is a new one.
void ChooseProgramFolders(Program& program);

// Creates the settings folder if it is missing; a failure is left for the
// write that follows to report.
void PrepareSettingsFolder(const Program& program);

} // namespace corbel
