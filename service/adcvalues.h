#pragma once

// "ADC values": Live ADC readings of the status reply, with a running trace of one channel.

#include <array>
#include <cstdint>
#include <functional>

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include "core/errorreport.h"
#include "service/onecommand.h"

class QLineEdit;
class QTimer;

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

// ---- the window ----------------------------------------------------------------

// Image1: the 512 x 256 trace picture. Segments go into the image; the widget
// repaints only the pixels a segment changed.
class TraceImage : public QWidget {
    Q_OBJECT
  public:
    explicit TraceImage(QWidget* parent = nullptr);

    void drawSegment(const TraceSegment& segment);
    // Blanks the whole picture to white.
    void clear();
    const QImage& image() const { return image_; }

    void draw(QPainter& painter);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

class TForm13 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm13(Program& program, QWidget* parent = nullptr);

    // Handlers, public so tests drive them without an event loop.
    void FormShow();
    void FormHide();
    // One polling step (skipped while one is still waiting for its reply).
    void Timer1Timer();
    void EditClick(int channel); // selects channel 0..5, then ClearGraph
    void Edit1Click() { EditClick(0); }
    void Edit2Click() { EditClick(1); }
    void Edit3Click() { EditClick(2); }
    void Edit4Click() { EditClick(3); }
    void Edit5Click() { EditClick(4); }
    void Edit6Click() { EditClick(5); }
    void ClearGraph();

    std::array<QLineEdit*, 6> edits{};
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    TraceImage* Image1;
    QTimer* Timer1;

    TracePen pen;
    int selectedChannel = 0;
    // Polling steps that ran to their end (the benchmark reports it).
    long stepsDone = 0;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void pollingStep();

    Program& program_;
    OneCommandAtATime gate_;
    int pressedEdit_ = -1; // edit under a left press not yet released
};

} // namespace corbel
