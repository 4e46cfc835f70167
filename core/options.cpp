/*
 * Reads the program's command line into Program, and finds the directory of the executable.
 */
#include "core/options.h"
#include "core/program.h"

namespace corbel {

QString ExecutableDirectory(const QString& executablePath) {
    // Example: "/usr/bin/corbel" gives "/usr/bin/", and a bare "corbel" gives an empty string.
    const int slash = executablePath.lastIndexOf('/');
    return slash < 0 ? QString() : executablePath.left(slash + 1);
}

QString ParseCommandLine(const QStringList& arguments, Program& program) {
    // Starts at 1 to skip the program name. A second plain argument, an unknown dash option, or
    // --trace or --port with nothing after it all return Unknown option.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        QString value;
        if (arg == "--trace" && i + 1 < arguments.size()) {
            program.traceFile = arguments[++i];
            continue;
        } else if (arg.startsWith("--trace=")) {
            program.traceFile = arg.mid(8);
            continue;
        } else if (arg == "--port" && i + 1 < arguments.size()) {
            value = arguments[++i];
        } else if (arg.startsWith("--port=")) {
            value = arg.mid(7);
        } else if (!arg.startsWith('-') && program.openFile.isEmpty()) {
            program.openFile = arg;
            continue;
        } else {
            return QStringLiteral("Unknown option: %1").arg(arg);
        }
        // Splits at the first '=': "com1=/dev/ttyUSB0" stores "/dev/ttyUSB0" under "COM1". An
        // empty name or device is refused, and a repeated port overwrites the earlier one.
        const int eq = value.indexOf('=');
        if (eq <= 0 || eq == value.size() - 1)
            return QStringLiteral("--port takes COMn=DEVICE, not: %1").arg(value);
        program.commandLinePorts[value.left(eq).toUpper().toStdString()] =
            value.mid(eq + 1).toStdString();
    }
    return QString();
}

} // namespace corbel
