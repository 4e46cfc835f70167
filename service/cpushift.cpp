/*
 * Measures the CPU shift table row by row and writes it out as Pascal source text.
 * CpuShiftRun::run tunes each row's frequency, steps through the seven shift steps and stores
 * ShiftValue of each settled level. Each finished row is reported through onLine as ShiftListLine,
 * whose trailing step comes from BestColumn. A missing status reply sets silentAt_ and ends the
 * loop; then, as after a cancel, nothing is written. Otherwise FdataText of the whole table goes
 * to WriteFileAtomically at FdataPath.
 */
#include "service/cpushift.h"
#include "core/atomicfile.h"
#include "core/program.h"
#include "service/rxscan.h"
#include <QScopeGuard>
#include <span>

namespace corbel {

int BestColumn(const ShiftRow& row) {
    // Starting at 250, one above the highest ShiftValue, lets any measured value win; a row whose
    // values are all 250 or more keeps column 3, step 0.
    int best = 250;
    int column = 3;
    for (int k = 0; k < ShiftSteps; ++k) {
        // Strict less-than keeps the first of equal values: {12,15,9,9,30,41,10} gives column 2,
        // step -1.
        if (row[static_cast<std::size_t>(k)] < best) {
            best = row[static_cast<std::size_t>(k)];
            column = k;
        }
    }
    return column;
}

QString ShiftListLine(std::int32_t khz, const ShiftRow& row) {
    QString line = FrequencyText(khz) + QStringLiteral(" - ");
    for (const std::uint8_t v : row) line += QString::number(v) + QLatin1Char(' ');
    line += QStringLiteral("/ ") + QString::number(ShiftStep(BestColumn(row)));
    return line;
}

QByteArray FdataText(const ShiftTable& table) {
    QByteArray text;
    text.reserve(ShiftRows * 40 + 64);
    // Two header lines, 1160 row lines and the closing line make the 1163 lines; the bounds
    // written here match ShiftRows and ShiftSteps.
    text += "const\r\n";
    text += "CPUFData: array[0..1159,0..6] of byte = (\r\n";
    for (int r = 0; r < ShiftRows; ++r) {
        const ShiftRow& row = table[static_cast<std::size_t>(r)];
        text += "   (";
        for (int k = 0; k < ShiftSteps; ++k) {
            if (k > 0) text += ',';
            text += QByteArray::number(row[static_cast<std::size_t>(k)]);
        }
        // Row 0 comes out as "   (12,15,9,9,30,41,10), //108000"; the last row has no comma, since
        // it ends the array literal.
        text += r < ShiftRows - 1 ? ")," : ")";
        text += " //";
        text += QByteArray::number(ShiftFrequency(r));
        text += "\r\n";
    }
    text += ");\r\n";
    return text;
}

QString StoppedAnsweringText(std::int32_t khz) {
    return QStringLiteral("The radio stopped answering at %1; %2 was not written.")
        .arg(FrequencyText(khz), QLatin1String(FdataFileName));
}

QString FdataPath(const Program& program) {
    // Beside the program, or the user's data folder when the program's own
    // folder cannot be written (an installed program).
    return program.dataDirectory() + QLatin1String(FdataFileName);
}

bool CpuShiftRun::run() {
    // The handler pumps the event loop, so "Start" can be clicked inside it.
    if (running_) return false;
    running_ = true;
    // running_ is cleared on every exit, including an exception from a callback or from the file
    // write.
    const auto done = qScopeGuard([this] { running_ = false; });

    // table_ is not cleared: rows past rowLimit keep what they held before, zeros at first.
    cancelFlag_ = false;
    silentAt_ = 0;
    if (onStart) onStart();
    DeviceLink& link = program_.link;
    // A limit of 0 or less measures nothing and goes straight to writing the file.
    const int rows = std::clamp(rowLimit, 0, ShiftRows);
    for (int r = 0; r < rows && !silentAt_; ++r) {
        const std::int32_t khz = ShiftFrequency(r);
        if (onMeasuring) onMeasuring(FrequencyText(khz));
        // Tuned once per row; each step below changes only the CPU shift, and each measurement
        // waits on the settle countdown before asking for status.
        link.SetActiveFrequency(khz);
        ShiftRow& row = table_[static_cast<std::size_t>(r)];
        for (int k = 0; k < ShiftSteps; ++k) {
            link.SetCpuFrequencyShift(ShiftStep(k));
            const SettledLevel measured = SettledReceiverLevel(program_);
            // No reply: the level is the last one's, and a row filled from
            // it would be written out as if measured.
            if (!measured.answered) {
                // Every row frequency is at least 108000, so a nonzero silentAt_ always marks a
                // stop.
                silentAt_ = khz;
                break;
            }
            // Level 172 stores 12; any level of 160 or below stores 0.
            row[static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(ShiftValue(measured.level));
        }
        if (silentAt_) break;
        if (onLine) onLine(ShiftListLine(khz, row));
        // Checked only after the row is listed, so a cancel during a row's seven measurements
        // still finishes that row.
        if (cancelFlag_) break;
    }
    // The empty text clears the frequency shown during the run.
    if (onMeasuring) onMeasuring(QString());
    // True still means the run took place; callers tell the outcome apart with silentAt() and
    // cancelled().
    if (cancelFlag_ || silentAt_) return true;

    const QByteArray text = FdataText(table_);
    WriteFileAtomically(FdataPath(program_),
                        std::span(reinterpret_cast<const std::uint8_t*>(text.constData()),
                                  static_cast<std::size_t>(text.size())));
    return true;
}

} // namespace corbel
