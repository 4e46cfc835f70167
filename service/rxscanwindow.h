#pragma once

// The "RX Level scan" window over the measurement in service/rxscan.h.

#include <QDialog>
#include <QWidget>

#include "service/rxscan.h"

class QFrame;
class QHideEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corbel {

struct Program;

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
