// corbel-cli doctor: what stands between this machine and the radio.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cli.h"
#include "core/localpath.h"
#include "core/portdoctor.h"
#include "core/porttext.h"
#include "core/program.h"

namespace corbel::cli {

namespace {

// Gives the word used in the JSON "verdict" field; NotChecked, and any value outside the four
// named, falls through to "not checked".
const char* verdictName(PortDoctor::Verdict v) {
    switch (v) {
    case PortDoctor::Verdict::Ok:
        return "ok";
    case PortDoctor::Verdict::Warning:
        return "warning";
    case PortDoctor::Verdict::Problem:
        return "problem";
    case PortDoctor::Verdict::NotChecked:
        break;
    }
    return "not checked";
}

} // namespace

int Doctor(Program& program, const Options& options) {
    // The device name comes from --device (made a local path) first, then --port as typed, then
    // "COM" plus the saved port index counted from one, so index 0 gives "COM1".
    const std::string name = !options.device.isEmpty() ? LocalPath(options.device)
                             : !options.port.isEmpty()
                                 ? options.port.toStdString()
                                 : "COM" + std::to_string(program.portIndex + 1);
    // The name is set on program.comm before it is resolved; the resolved device is what the
    // checks examine, and PortText shows name and device together.
    program.comm.setDeviceName(name);
    const std::string device = program.comm.resolveDevice(name);
    const QString port = PortText(name, device);

    const PortDoctor doctor(program.systemRoots);
    // front() needs checks() to return at least one check, and the first one's verdict decides
    // whether listening for the radio is tried.
    std::vector<PortDoctor::Check> checks = doctor.checks(device);
    // Without a device there is nothing to listen on.
    if (checks.front().verdict == PortDoctor::Verdict::Problem)
        checks.push_back({"radio heard", PortDoctor::Verdict::NotChecked,
                          QStringLiteral("not tried: no device")});
    else
        checks.push_back(doctor.listenForRadio(program));
    // One verdict for the whole run: it picks the exit code in both output modes and the closing
    // sentence in text mode.
    const bool clear = PortDoctor::allClear(checks);

    if (options.json) {
        QJsonArray list;
        for (const PortDoctor::Check& c : checks)
            list.append(QJsonObject{{"check", c.title},
                                    {"verdict", QString::fromLatin1(verdictName(c.verdict))},
                                    {"text", c.text}});
        const QJsonObject result{{"port", port}, {"checks", list}, {"clear", clear}};
        // trimmed() drops the trailing newline that toJson leaves.
        Out(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Indented)).trimmed());
        return clear ? Done : NoAnswer;
    }
    Out(QStringLiteral("Checks for %1:").arg(port));
    // Only Problem verdicts are counted for the summary; warnings are not.
    int problems = 0;
    for (const PortDoctor::Check& c : checks) {
        Out(PortDoctor::lineText(c));
        if (c.verdict == PortDoctor::Verdict::Problem) ++problems;
    }
    if (clear)
        Out(QStringLiteral("Nothing stands in the way: the radio is heard on %1.").arg(port));
    else if (problems == 1)
        Out(QStringLiteral("1 problem (FAIL) stands in the way."));
    else
        Out(QStringLiteral("%1 problems (FAIL) stand in the way.").arg(problems));
    return clear ? Done : NoAnswer;
}

} // namespace corbel::cli
