#pragma once

// RADIO.INI as both programs keep it: section "Setup" (the COM port, the
// database file, "Verify after writing", the folder of the last firmware
// image file) and section "Ports" (the device
// behind each COM name).

#include <QString>
#include <QStringList>

namespace corbel {

struct Program;

inline const char* const SettingsFileName = "RADIO.INI";

// RADIO.INI in the settings folder the program chose.
QString SettingsPath(const Program& program);

// Reads both sections into the program; the ports given on the command line
// win over section "Ports". Returns the file's own complaint (a line it
// could not read), empty when there is none; a missing file is no complaint.
QString LoadSettings(Program& program);

// Writes what this run may change: "Setup" and the ports picked in this
// run. Returns the values the file could not hold (a line break in a path);
// their earlier values stay. A file that cannot be written throws
// EInOutError.
QStringList SaveSettings(const Program& program);

} // namespace corbel
