#pragma once

// Program-wide state: created once at start, handed to every window.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QString>

#include "core/channel.h"
#include "core/folders.h"
#include "core/portdoctor.h"
#include "core/settle.h"
#include "link/comm.h"
#include "link/protocol.h"
#include "link/trace.h"

namespace corbel {

// The answers to "Save changes to <file>?".
enum class SaveChangesAnswer { Save, Discard, Cancel };

struct Program {
    Program() { link.setTransport(&comm); }
    Program(const Program&) = delete;
    // Comm1 as the program uses it: received characters and transmit empty
    // watched, reads that return at once, received bytes to the protocol.
    void ConfigureComm1();
    Program& operator=(const Program&) = delete;

    // Directory of the executable, with its trailing separator; empty means
    // the current directory. RADIO.INI and the marker file live there.
    QString executableDirectory;
    // Full path of the running executable (the firmware container lies in it).
    QString executablePath;
    // Where RADIO.INI, the marker file and the output files are, chosen at
    // start (core/folders.h). Until then, or when never chosen, all of them
    // follow the executable directory.
    std::optional<Folders> folders;
    QString settingsDirectory() const;
    QString dataDirectory() const;
    QStringList markerDirectories() const;
    // Whether a folder may hold the program's files; empty: the real check.
    std::function<bool(const QString& folder)> folderWritable;
    // Port names given with --port COMn=DEVICE for this run; they win over
    // RADIO.INI section "Ports".
    std::map<std::string, std::string> commandLinePorts;
    // Devices picked for COM names in the setup dialog during this run;
    // only these keys of section "Ports" are written back at close.
    std::map<std::string, std::string> pickedPorts;

    // Settings (RADIO.INI section "Setup").
    std::uint8_t portIndex = 0;
    QString freqFilename; // database file name; empty = no file
    // "Verify after writing" of the firmware update dialog (VerifyAfterWriting).
    bool verifyAfterWriting = false;
    // The folder "Load image file..." last took an image from (ImageFolder).
    QString imageFolder;

    // The system's folders as the port's explanations and checks read
    // them (/dev, /sys, /proc ...); tests point them at a tree of their own.
    SystemRoots systemRoots;
    TComm comm;
    DeviceLink link;
    // The protocol trace; link.trace points at it while it runs.
    LinkTrace trace;
    QString traceFile; // --trace FILE: trace from the start
    QString openFile;  // a list named on the command line, opened once shown

    // Where every download and upload keeps its list; empty: nowhere.
    QString backupDirectory;
    // What the radio holds as far as this run knows: the list last read
    // from it or written to it whole.
    std::optional<FrequencyTable> radioTable;

    FrequencyTable table{};
    // The table as last loaded or saved: the table has unsaved changes
    // while its bytes differ from these.
    FrequencyTable savedTable{};
    // Lowered every 10 ms by the RX level scan window's Timer1; the scan and
    // the CPU frequency shift table wait on it.
    SettleCountdown settle;
    bool cancelFlag = false;
    // True while a frequency list transfer runs; the main window refuses
    // to start another operation inside it.
    bool transferRunning = false;

    // Message boxes. Tests put recorders here instead of modal boxes.
    // showMessage: a plain message box; showErrorReport: the standard error
    // report (application title, error icon, the text and a full stop).
    std::function<void(const QString& text)> showMessage;
    std::function<void(const QString& text)> showErrorReport;
    // A Yes/No question with No as the default; true for Yes.
    std::function<bool(const QString& text)> askQuestion;
    // Save / Discard / Cancel, asked before unsaved changes to the table
    // would be lost. Unset, nothing is asked and the changes go.
    std::function<SaveChangesAnswer(const QString& text)> askSaveChanges;
};

} // namespace corbel
