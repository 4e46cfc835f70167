/*
 * Moves settings between RADIO.INI in the settings folder and Program. LoadSettings fills the
 * Setup fields and builds the map from COM name to device that it hands to comm. SaveSettings
 * writes back Setup and only the ports picked in this run, collecting every value IniFile refused.
 */
#include "core/settings.h"

#include <map>
#include <string>

#include "core/inifile.h"
#include "core/localpath.h"
#include "core/program.h"

namespace corbel {

QString SettingsPath(const Program& program) {
    return program.settingsDirectory() + QString::fromLatin1(SettingsFileName);
}

QString LoadSettings(Program& program) {
    const IniFile ini(SettingsPath(program));
    // Only the low byte is kept: a stored 257 becomes portIndex 1.
    program.portIndex = static_cast<std::uint8_t>(ini.ReadInteger("Setup", "CommsPort", 0) & 0xFF);
    program.freqFilename = ini.ReadString("Setup", "FreqFilename", QString());
    program.verifyAfterWriting = ini.ReadInteger("Setup", "VerifyAfterWriting", 0) != 0;
    program.imageFolder = ini.ReadString("Setup", "ImageFolder", QString());
    std::map<std::string, std::string> ports;
    for (const QString& key : ini.ReadSection("Ports")) {
        const QString device = ini.ReadString("Ports", key, QString());
        // Keys are upper-cased so "com3" and "COM3" land on one entry; keys with an empty device
        // are left out of the map.
        if (!device.isEmpty()) ports[key.toUpper().toStdString()] = device.toStdString();
    }
    // Applied after the file, so a --port entry replaces the same name from section Ports.
    for (const auto& [name, device] : program.commandLinePorts) ports[name] = device;
    program.comm.setDeviceMap(std::move(ports));
    return ini.error();
}

QStringList SaveSettings(const Program& program) {
    IniFile ini(SettingsPath(program));
    // Written once it was switched on, so a RADIO.INI of an older version
    // is not changed for nothing.
    if (program.verifyAfterWriting ||
        ini.ReadSection("Setup").contains("VerifyAfterWriting", Qt::CaseInsensitive))
        ini.WriteInteger("Setup", "VerifyAfterWriting", program.verifyAfterWriting ? 1 : 0);
    ini.WriteInteger("Setup", "CommsPort", program.portIndex);
    QStringList refused;
    if (!ini.WriteString("Setup", "FreqFilename", program.freqFilename))
        refused << program.freqFilename;
    // Like VerifyAfterWriting: only once an image file was loaded.
    if (!program.imageFolder.isEmpty() &&
        !ini.WriteString("Setup", "ImageFolder", program.imageFolder))
        refused << program.imageFolder;
    for (const auto& [name, device] : program.pickedPorts) {
        const QString path = FromLocalBytes(QByteArray::fromStdString(device));
        // Devices are kept as local-encoding bytes and converted back to QString for the file; a
        // refused device is reported by that path.
        if (!ini.WriteString("Ports", QString::fromStdString(name), path)) refused << path;
    }
    return refused;
}

} // namespace corbel
