// corbel-cli: the radio operations of the Corbel utility from a shell.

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
    ChooseProgramFolders(program);
    program.commandLinePorts = options.portMap;
    const QString complaint = LoadSettings(program);
    if (!complaint.isEmpty()) Err(QStringLiteral("corbel-cli: ") + complaint);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    QString error = ParseOptions(QCoreApplication::arguments(), options);
    if (error.isEmpty() && options.version) {
        Out(QStringLiteral("corbel-cli " CORBEL_VERSION));
        return Done;
    }
    if (error.isEmpty() && options.help) {
        if (options.command.isEmpty()) {
            Out(Usage());
            return Done;
        }
        if (const Command* command = FindCommand(options.command)) {
            Out(CommandUsage(*command));
            return Done;
        }
    }
    if (error.isEmpty()) error = CheckCommand(options);
    if (!error.isEmpty()) return Fail(options, BadInput, error);

    Program program;
    program.executablePath = QCoreApplication::applicationFilePath();
    program.executableDirectory = ExecutableDirectory(program.executablePath);
    readSettings(program, options);
    return RunCommand(program, options);
}
