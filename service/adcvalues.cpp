/*
 * Turns one reading into a trace segment and moves the pen past it.
 */
#include "service/adcvalues.h"
#include "core/program.h"
#include "service/statusreply.h"

namespace corbel {

TraceSegment TraceStep(TracePen& pen, std::int16_t reading) {
    const int row = TraceRow(reading);
    const TraceSegment segment{QPoint(pen.column, pen.row), QPoint(pen.column + 1, row)};
    pen.row = row;
    // From column 510 the segment ends at 511; the pen then restarts at column 0.
    pen.column = pen.column + 1 == TraceWrapColumn ? 0 : pen.column + 1;
    return segment;
}

} // namespace corbel
