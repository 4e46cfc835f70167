#pragma once

// "RX Level scan" (TForm5): tunes the radio across the airband from 118.000
// to 136.975 MHz in 25 kHz steps, reads the receiver level at every step and
// draws it as a graph; the cursor read-out shows frequency and level under
// the mouse. The settle wait after each tuning is the program-wide settle
// countdown, which the CPU frequency shift table waits on as well.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include <QDialog>
#include <QImage>
#include <QString>
#include <QWidget>

class QFrame;
class QHideEvent;
class QLabel;
class QLineEdit;
class QPushButton;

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

// The settle wait after tuning, then RequestStatus: the receiver level as it
// now stands in the status reply buffer (its old contents if unanswered).
std::uint16_t SettledReceiverLevel(Program& program);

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

// Image1: the 760 x 250 graph. Holds the points drawn so far; a change only
// schedules a repaint, so a scan point costs no drawing inside the scan's
// timing. draw() brings the picture up to date: the whole graph after a
// clear, otherwise just the new segments.
class ScanGraph : public QWidget {
  public:
    explicit ScanGraph(QWidget* parent = nullptr);

    // The empty graph: black, with a light grey line at every whole MHz.
    void clear();
    // Point `point` (the next one) at value 0..249; joined to the previous.
    void addPoint(int point, int value);
    int pointCount() const { return count_; }
    int value(int point) const { return values_[static_cast<std::size_t>(point)]; }
    // The picture as it stands after the pending drawing.
    const QImage& image();
    void draw(QPainter& painter);

    std::function<void(int x, int y)> onMouseMove;

    static constexpr QRgb Background = 0xFF000000;
    static constexpr QRgb GridColour = 0xFFC0C0C0;
    static constexpr QRgb CurveColour = 0xFFFF0000;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void render();

    std::array<std::uint8_t, ScanPoints> values_{};
    int count_ = 0;
    int drawn_ = 0;     // points already in the picture
    bool blank_ = true; // the picture needs the empty graph first
    QImage image_;
};

class TForm5 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm5(Program& program, QWidget* parent = nullptr);

    void FormCreate();
    void Button1Click(); // "Run"
    void Button2Click(); // "Cancel"
    // The settle countdown's 10 ms tick.
    void Timer1Timer();
    void Image1MouseMove(int x, int y);
    // Closing the window ends a running scan as "Cancel" does.
    void FormHide();
    // Escape and the close button: during a scan only after "Stop the
    // measurement?" is answered Yes.
    void reject() override;

    RxLevelScan& scan() { return scan_; }

    QFrame* Bevel1;
    ScanGraph* Image1;
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* Label1;
    QLineEdit* Edit2; // "Scanning:"
    QLabel* Label2;
    QLineEdit* Edit1; // "Cursor:"

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    Program& program_;
    RxLevelScan scan_;
};

} // namespace corbel
