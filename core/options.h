#pragma once

#include <QString>
#include <QStringList>

namespace corbel {

struct Program;

// The directory part of an executable path, keeping its trailing
// separator; empty when the path has none (then the current directory).
QString ExecutableDirectory(const QString& executablePath);

// Parses the command line into program (--port COMn=DEVICE, repeatable;
// --trace FILE; one FILE.dat or FILE.csv to open).
// Returns an error text, or an empty string when all was understood.
QString ParseCommandLine(const QStringList& arguments, Program& program);

} // namespace corbel
