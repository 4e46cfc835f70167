#pragma once

// "CPU Frequency shift" (TForm6): for every 25 kHz receive frequency from
// 108.000 to 136.975 MHz, the receiver level at each CPU clock shift step -3
// to +3, listed with the step that gave the lowest level, then written out
// as the source-text table "fdata.pas" beside the executable.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

namespace corbel {

struct Program;

constexpr int ShiftRows = 1160;
constexpr int ShiftSteps = 7; // columns 0..6 are steps -3..+3
constexpr std::int32_t ShiftFirstKHz = 108000;
constexpr int ShiftLevelFloor = 160;
inline const char* const FdataFileName = "fdata.pas";

using ShiftRow = std::array<std::uint8_t, ShiftSteps>;
using ShiftTable = std::array<ShiftRow, ShiftRows>;

constexpr std::int32_t ShiftFrequency(int row) {
    return ShiftFirstKHz + 25 * row;
}
constexpr std::int32_t ShiftStep(int column) {
    return column - 3;
}
// Receiver level on the table's scale: 160 and below give 0, 409 and above 249.
constexpr int ShiftValue(std::uint16_t level) {
    return std::clamp(int{level} - ShiftLevelFloor, 0, 249);
}
// The column of the lowest value; among equal lowest values the first, that
// is the most negative step.
int BestColumn(const ShiftRow& row);
// ListBox1's line for a row: "108.000 - 12 15 9 9 30 41 10 / -1".
QString ShiftListLine(std::int32_t khz, const ShiftRow& row);
// The whole of "fdata.pas": 1163 lines, each ending in CR LF.
QByteArray FdataText(const ShiftTable& table);
// The end of a run whose measurement at khz got no status reply.
QString StoppedAnsweringText(std::int32_t khz);
// "fdata.pas" in the executable's directory.
QString FdataPath(const Program& program);

// The measurement without a window: the window hooks the callbacks to its
// list and its edit.
class CpuShiftRun {
  public:
    explicit CpuShiftRun(Program& program) : program_(program) {}

    // Measures the rows and, unless cancelled, writes "fdata.pas"; refused
    // (false) while a run already goes on. A failed write throws EInOutError
    // and leaves an earlier file as it was. A measurement without its
    // status reply ends the run there: its row is not listed and no file
    // is written (silentAt() tells where).
    bool run();
    // Ends the run once the row being measured has been listed; no file.
    void cancel() { cancelFlag_ = true; }
    bool running() const { return running_; }
    bool cancelled() const { return cancelFlag_; }
    const ShiftTable& table() const { return table_; }
    // The frequency whose measurement got no reply in the last run; 0 when
    // every one got its reply.
    std::int32_t silentAt() const { return silentAt_; }

    // Rows measured by a run, from row 0; the file always holds all 1160.
    // Tests and the benchmark measure fewer.
    int rowLimit = ShiftRows;

    std::function<void()> onStart;                        // empty the list
    std::function<void(const QString& text)> onMeasuring; // frequency being measured
    std::function<void(const QString& line)> onLine;      // one line per row

  private:
    Program& program_;
    ShiftTable table_{};
    bool cancelFlag_ = false;
    bool running_ = false;
    std::int32_t silentAt_ = 0;
};

} // namespace corbel
