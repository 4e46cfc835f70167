#pragma once

// "ADC values": Live ADC readings of the status reply, with a running trace of one channel.

#include "service/onecommand.h"
#include <QImage>
#include <QPoint>
#include <array>
#include <cstdint>
#include <functional>

namespace corbel {

struct Program;

// ---- the trace ---------------------------------------------------------------

constexpr int TraceWidth = 512;
constexpr int TraceHeight = 256;
constexpr int TraceStartColumn = 1;
constexpr int TraceMidRow = 128;
constexpr int TraceWrapColumn = 511;

// Row of a reading: negative readings above the middle, positive below.
// Integer division truncates toward zero, so -255..255 all land on row 128.
constexpr int TraceRow(std::int16_t reading) {
    return TraceMidRow + reading / 256;
}

// Where the next segment starts (column) and where the last one ended (row).
struct TracePen {
    int column = TraceStartColumn;
    int row = TraceMidRow;
};

struct TraceSegment {
    QPoint from;
    QPoint to; // not painted itself
};

// One step of the trace: the segment for this reading, and the pen moved on.
// A segment that ends in column 511 sends the pen back to column 0.
TraceSegment TraceStep(TracePen& pen, std::int16_t reading);

// Calls put(x, y) for every pixel of the line from a towards b, b excluded
// (the next segment starts there).
template <class Put> void ForEachLinePixel(QPoint a, QPoint b, Put put) {
    int x = a.x();
    int y = a.y();
    const int dx = b.x() > x ? b.x() - x : x - b.x();
    const int dy = b.y() > y ? b.y() - y : y - b.y();
    const int sx = b.x() > x ? 1 : -1;
    const int sy = b.y() > y ? 1 : -1;
    int err = dx - dy;
    while (x != b.x() || y != b.y()) {
        put(x, y);
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

} // namespace corbel
