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
    ChooseProgramFolders(program);
    program.commandLinePorts = options.portMap;
    const QString complaint = LoadSettings(program);
    if (!complaint.isEmpty()) Err(QStringLiteral("corbel-cli: ") + complaint);
}

int run(Program& program, const Options& options) {
    const QString& c = options.command;
    if (c == "ports") return Ports(program, options);
    Session session(program, options);
    const QString file = options.arguments.value(0);
    if (c == "status") return Status(session);
    if (c == "download") return Download(session, file);
    if (c == "upload") return Upload(session, file);
    if (c == "diff") return Diff(session, file);
    if (c == "flash") return Flash(session);
    if (c == "verify") return Flash(session, true);
    if (c == "capture") return Capture(session, file);
    if (c == "scan") return Scan(session, file);
    return Fail(options, BadInput, QStringLiteral("%1: not built into this program").arg(c));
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
    try {
        return run(program, options);
    } catch (const std::exception& e) {
        // File errors that a command did not catch itself.
        return Fail(options, BadInput, QString::fromLocal8Bit(e.what()));
    }
}
