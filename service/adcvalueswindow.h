#pragma once

// The "ADC values" window over the measurement in service/adcvalues.h.

#include <QDialog>
#include <QWidget>

#include "core/errorreport.h"
#include "service/adcvalues.h"

class QLineEdit;
class QTimer;

namespace corbel {

struct Program;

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
