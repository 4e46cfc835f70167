/*
 * ScanGraph keeps the scan's values and an off-screen QImage and draws into that image lazily.
 * clear and addPoint only change state and call update(); render draws the grid and the new curve
 * segments when the widget paints or image() is asked for. TForm5 lays out the dialog and hooks
 * RxLevelScan's callbacks: onStart clears the graph, onScanning fills Edit2 and onPoint adds to
 * the graph. Mouse movement over the graph becomes a frequency and level read-out in Edit1. During
 * a scan, closing asks first, and a non-spontaneous hide cancels the scan.
 */
#include "service/rxscanwindow.h"

#include "core/errorreport.h"
#include "core/program.h"
#include "service/dialogkeys.h"
#include "service/statusreply.h"
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>

namespace corbel {

// --- graph --------------------------------------------------------------------

ScanGraph::ScanGraph(QWidget* parent)
    : QWidget(parent), image_(ScanGraphWidth, ScanGraphHeight, QImage::Format_RGB32) {
    // The widget is exactly the image's size, so a mouse position maps straight to a point index
    // and a graph row.
    setFixedSize(ScanGraphWidth, ScanGraphHeight);
    // paintEvent covers the whole widget with the image, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events arrive without a button held, so the read-out follows the pointer.
    setMouseTracking(true);
}

void ScanGraph::clear() {
    // values_ is left as it is; count_ 0 hides it, and blank_ makes the next draw start from the
    // empty grid.
    count_ = 0;
    drawn_ = 0;
    blank_ = true;
    update();
}

void ScanGraph::addPoint(int point, int value) {
    // Only the next point in order is taken: with count_ 5, point 5 is added, while 3 or 7 is
    // ignored, so the curve has no gaps.
    if (point != count_ || point >= ScanPoints) return;
    values_[static_cast<std::size_t>(point)] =
        static_cast<std::uint8_t>(std::clamp(value, 0, LevelValueMax));
    count_ = point + 1;
    update();
}

// Drawing pending work first makes the returned image include every point added so far.
const QImage& ScanGraph::image() {
    render();
    return image_;
}

void ScanGraph::draw(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (blank_) {
        painter.fillRect(0, 0, ScanGraphWidth, ScanGraphHeight, QColor::fromRgb(Background));
        // One line per whole MHz: 40 steps of 25 kHz.
        painter.setPen(QPen(QColor::fromRgb(GridColour), 0));
        // Lines at x 0, 40 .. 720: 19 lines for 118 to 136 MHz.
        for (int k = 0; k <= 18; ++k) painter.drawLine(40 * k, 0, 40 * k, ScanGraphHeight - 1);
        blank_ = false;
        // With drawn_ at 0 the whole curve is drawn again over the fresh grid.
        drawn_ = 0;
    }
    // The first point alone draws nothing visible; the curve starts with the
    // second, each point joined to the one before.
    const int from = std::max(drawn_ - 1, 0);
    if (count_ - from >= 2) {
        painter.setPen(QPen(QColor::fromRgb(CurveColour), 0));
        // At most ScanPoints points are ever drawn in one polyline, since count_ never exceeds
        // ScanPoints.
        std::array<QPoint, ScanPoints> points;
        for (int i = from; i < count_; ++i)
            points[static_cast<std::size_t>(i - from)] = {i, ScanRow(value(i))};
        painter.drawPolyline(points.data(), count_ - from);
    }
    drawn_ = count_;
}

void ScanGraph::render() {
    // Nothing new: no painter is opened on the image.
    if (!blank_ && drawn_ == count_) return;
    QPainter painter(&image_);
    // The painter on image_ ends when render returns, before paintEvent draws the image.
    draw(painter);
}

void ScanGraph::paintEvent(QPaintEvent*) {
    render();
    QPainter painter(this);
    painter.drawImage(0, 0, image_);
}

void ScanGraph::mouseMoveEvent(QMouseEvent* event) {
    // Positions can lie outside the graph while a button is held; CursorReadout clamps them.
    const QPoint at = event->position().toPoint();
    if (onMouseMove) onMouseMove(at.x(), at.y());
}

// --- window -------------------------------------------------------------------

TForm5::TForm5(Program& program, QWidget* parent)
    : QDialog(parent), program_(program), scan_(program) {
    setObjectName("TForm5");
    setWindowTitle("RX Level scan");
    setFixedSize(800, 347);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // The bevel is 16 pixels larger than the graph, which sits 8 pixels inside it at (20, 18).
    Bevel1->setGeometry(12, 10, ScanGraphWidth + 16, ScanGraphHeight + 16);
    Image1 = new ScanGraph(this);
    Image1->setObjectName("Image1");
    Image1->move(20, 18);

    Button1 = new QPushButton("Run", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(12, 300, 75, 28);
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(96, 300, 75, 28);
    Label1 = new QLabel("Scanning:", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(200, 304, 64, 20);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit2->setReadOnly(true);
    Edit2->setGeometry(266, 300, 100, 24);
    Label2 = new QLabel("Cursor:", this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(400, 304, 52, 20);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setReadOnly(true);
    Edit1->setGeometry(454, 300, 120, 24);

    // Going through FormCreate gives every scan an empty grid to draw on.
    scan_.onStart = [this] { FormCreate(); };
    scan_.onScanning = [this](const QString& text) { Edit2->setText(text); };
    scan_.onPoint = [this](int point, int value) { Image1->addPoint(point, value); };

    connect(Button1, &QPushButton::clicked, this,
            Guarded(program_, [this](bool) { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this,
            Guarded(program_, [this](bool) { Button2Click(); }));
    Image1->onMouseMove = Guarded(program_, [this](int x, int y) { Image1MouseMove(x, y); });

    // Also called here, so the window opens with the empty grid.
    FormCreate();
    // Called after the buttons exist, since only existing buttons are changed.
    NoDefaultButton(*this);
}

void TForm5::FormCreate() {
    Image1->clear();
}

void TForm5::Button1Click() {
    // A refused run, a click arriving during a running scan's event pumping, is ignored.
    scan_.run();
}

void TForm5::Button2Click() {
    scan_.cancel();
}

void TForm5::Timer1Timer() {
    // Forwards the tick to the program's settle countdown, the one SettledReceiverLevel waits on
    // after each tuning.
    program_.settle.Timer1Timer();
}

void TForm5::Image1MouseMove(int x, int y) {
    Edit1->setText(CursorReadout(x, y));
}

void TForm5::FormHide() {
    // The scan lies further down the call stack; cancel only sets its flag, and the scan ends once
    // the current point is drawn.
    if (scan_.running()) scan_.cancel();
}

void TForm5::reject() {
    Guarded(program_, [this] {
        // Answering No leaves the window open and the scan going.
        if (scan_.running() && !MayStopMeasurement(program_, this)) return;
        QDialog::reject(); // hidden: FormHide cancels the scan
    })();
}

void TForm5::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A minimised main window hides the dialog too; only a close ends the scan.
    if (!event->spontaneous()) Guarded(program_, [this] { FormHide(); })();
}

} // namespace corbel
