#pragma once

// "RX Level scan" (TForm5): tunes the radio across the airband from 118.000
// to 136.975 MHz in 25 kHz steps, reads the receiver level at every step and
// draws it as a graph; the cursor read-out shows frequency and level under
// the mouse. The settle wait after each tuning is the program-wide settle
// countdown, which the CPU frequency shift table waits on as well.

#include <QImage>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace corbel {

struct Program;

constexpr std::int32_t StepKHz = 25;
constexpr int ScanPoints = 760;
constexpr int ScanGraphWidth = 760;
constexpr int ScanGraphHeight = 250;
constexpr std::int32_t ScanFirstKHz = 118000;
constexpr int LevelValueMax = 249; // values 0..249 fill the graph's height
constexpr int ScanLevelFloor = 180;

// "." in front of the fourth digit: 118000 -> "118.000".
QString FrequencyText(std::int32_t khz);

constexpr std::int32_t ScanFrequency(int point) {
    return ScanFirstKHz + StepKHz * point;
}
// Receiver level on the graph's scale: 180 and below at the bottom, 429 and
// above at the top.
constexpr int ScanValue(std::uint16_t level) {
    return std::clamp(int{level} - ScanLevelFloor, 0, LevelValueMax);
}
constexpr int ScanRow(int value) {
    return LevelValueMax - value;
}
// Edit1's text for the pointer at column x, row y of the graph; positions
// outside the graph (a button held while leaving it) count as its nearest
// edge.
QString CursorReadout(int x, int y);

// The settle wait after tuning, then RequestStatus: the receiver level of
// the reply, or of the last reply before it when none came.
struct SettledLevel {
    std::uint16_t level = 0;
    bool answered = false;
};
SettledLevel SettledReceiverLevel(Program& program);

// "Scanning:" at the end of a scan in which points got no status reply:
// "12 points without reply"; empty for none.
QString UnansweredText(int points);

// The scan itself, without a window: the window hooks the callbacks to its
// graph and its "Scanning:" edit.
class RxLevelScan {
  public:
    explicit RxLevelScan(Program& program) : program_(program) {}

    // Runs the whole scan; refused (false) while a scan already runs.
    bool run();
    // Ends the scan once the point being measured has been drawn.
    void cancel() { cancelFlag_ = true; }
    bool running() const { return running_; }
    bool cancelled() const { return cancelFlag_; }
    // Points of the last run drawn from an earlier reply: their status
    // request went unanswered.
    int unanswered() const { return unanswered_; }

    std::function<void()> onStart;                       // draw the empty graph
    std::function<void(const QString& text)> onScanning; // frequency being measured
    std::function<void(int point, int value)> onPoint;

  private:
    Program& program_;
    bool cancelFlag_ = false;
    bool running_ = false;
    int unanswered_ = 0;
};

} // namespace corbel
