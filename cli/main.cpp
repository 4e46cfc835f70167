// corbel-cli: the radio operations of the Corbel utility from a shell.

#include <exception>

#include <QCoreApplication>

#include "cli/cli.h"
#include "core/folders.h"
#include "core/options.h"
#include "core/program.h"
#include "core/settings.h"

using namespace corbel;
using namespace corbel::cli;

namespace {

// RADIO.INI where the window program keeps it: the port index and the
// [Ports] device names.
void readSettings(Program& program, const Options& options) {
    // The port map from the command line is put on the program before LoadSettings runs.
    ChooseProgramFolders(program);
    program.commandLinePorts = options.portMap;
    const QString complaint = LoadSettings(program);
    // A complaint is only reported; the command still runs with whatever settings were loaded.
    if (!complaint.isEmpty()) Err(QStringLiteral("corbel-cli: ") + complaint);
}

// A command runs only when both its name and its argument count match. ports and doctor return
// before a Session is built; every other combination, an unknown one included, builds one first.
int run(Program& program, const Options& options) {
    const QString& c = options.command;
    const bool one = options.arguments.size() == 1;
    const bool none = options.arguments.isEmpty();
    if (c == "ports" && none) return Ports(program, options);
    if (c == "doctor" && none) return Doctor(program, options);
    Session session(program, options);
    if (c == "status" && none) return Status(session);
    if (c == "download" && one) return Download(session, options.arguments[0]);
    if (c == "upload" && one) return Upload(session, options.arguments[0]);
    if (c == "diff" && one) return Diff(session, options.arguments[0]);
    if (c == "flash" && none) return Flash(session);
    // verify is the flash operation with its second argument true.
    if (c == "verify" && none) return Flash(session, true);
    if (c == "capture" && one) return Capture(session, options.arguments[0]);
    if (c == "scan" && one) return Scan(session, options.arguments[0]);
    // Unmatched input ends here with the command and its arguments joined by spaces, and exit code
    // BadInput.
    Err(QStringLiteral("corbel-cli: %1 %2: wrong command or arguments (see --help)")
            .arg(c, options.arguments.join(' ')));
    return BadInput;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Help is looked for before ParseOptions, so it is shown even when the other options would not
    // parse.
    if (args.contains("--help") || args.contains("-h")) {
        Out(QString::fromLatin1(Usage));
        return Done;
    }
    Options options;
    const QString error = ParseOptions(args, options);
    if (!error.isEmpty()) {
        Err(QStringLiteral("corbel-cli: ") + error);
        return BadInput;
    }

    Program program;
    program.executablePath = QCoreApplication::applicationFilePath();
    // The executable's path and folder are set before readSettings, which chooses the program
    // folders.
    program.executableDirectory = ExecutableDirectory(program.executablePath);
    readSettings(program, options);
    // Only std::exception is caught; it is reported with its message and the exit code is
    // BadInput.
    try {
        return run(program, options);
    } catch (const std::exception& e) {
        // File errors that a command did not catch itself.
        Err(QStringLiteral("corbel-cli: %1").arg(QString::fromLocal8Bit(e.what())));
        return BadInput;
    }
}
