#include "service/rxscan.h"
#include "core/program.h"
#include "service/statusreply.h"
#include <QScopeGuard>

namespace corbel {

QString FrequencyText(std::int32_t khz) {
    QString text = QString::number(khz);
    if (text.size() > 3) text.insert(3, QLatin1Char('.'));
    return text;
}

QString CursorReadout(int x, int y) {
    x = std::clamp(x, 0, ScanGraphWidth - 1);
    y = std::clamp(y, 0, ScanGraphHeight - 1);
    return FrequencyText(ScanFrequency(x)) + QLatin1Char(' ') + QString::number(ScanRow(y));
}

SettledLevel SettledReceiverLevel(Program& program) {
    program.settle.wait(program.link);
    if (const auto reply = program.link.RequestStatus()) return {ReceiverLevel(*reply), true};
    return {ReceiverLevel(program.link.statusReplyBuffer()), false};
}

QString UnansweredText(int points) {
    if (points <= 0) return {};
    return points == 1 ? QStringLiteral("1 point without reply")
                       : QStringLiteral("%1 points without reply").arg(points);
}

bool RxLevelScan::run() {
    // The handler pumps the event loop, so "Run" can be clicked inside it.
    if (running_) return false;
    running_ = true;
    const auto done = qScopeGuard([this] { running_ = false; });

    if (onStart) onStart();
    cancelFlag_ = false;
    unanswered_ = 0;
    for (int point = 0; point < ScanPoints; ++point) {
        const std::int32_t khz = ScanFrequency(point);
        if (onScanning) onScanning(FrequencyText(khz));
        program_.link.SetActiveFrequency(khz);
        const SettledLevel measured = SettledReceiverLevel(program_);
        const int value = ScanValue(measured.level);
        // Drawn all the same, from the reply before; counted, so that an
        // even curve from a silent radio is not taken for a measurement.
        if (!measured.answered) ++unanswered_;
        if (onPoint) onPoint(point, value);
        if (cancelFlag_) break;
    }
    if (onScanning) onScanning(UnansweredText(unanswered_));
    return true;
}

} // namespace corbel
