/*
 * Shows live ADC readings in six read-only edits and a trace of one chosen channel, drawn pixel by
 * pixel into a QImage-backed widget. A 50 ms timer runs only between a show and a hide that the
 * application itself causes. Each tick goes through the gate to one polling step, which requests
 * the status, refreshes the edits and adds one trace segment. A left click on an edit (press and
 * release on the same edit) selects that channel and clears the trace. Handlers run inside Guarded
 * with the program.
 */
#include "service/adcvalueswindow.h"

#include "core/errorreport.h"
#include "core/program.h"
#include "service/dialogkeys.h"
#include "service/statusreply.h"
#include <QEvent>
#include <QHideEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>

namespace corbel {

// ---- TraceImage --------------------------------------------------------------------

TraceImage::TraceImage(QWidget* parent)
    : QWidget(parent), image_(TraceWidth, TraceHeight, QImage::Format_RGB32) {
    // A freshly built QImage holds undefined pixels, so it is filled before the first paint.
    image_.fill(Qt::white);
    setFixedSize(TraceWidth, TraceHeight);
    // draw() covers the whole widget with the image, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TraceImage::drawSegment(const TraceSegment& segment) {
    const QRgb black = qRgb(0, 0, 0);
    QRect changed;
    ForEachLinePixel(segment.from, segment.to, [&](int x, int y) {
        if (x < 0 || y < 0 || x >= TraceWidth || y >= TraceHeight) return;
        // Pixels that are already black are skipped, so changed grows only by pixels that really
        // turn black.
        if (image_.pixel(x, y) == black) return;
        image_.setPixel(x, y, black);
        changed |= QRect(x, y, 1, 1);
    });
    // Over an old pass of the same level nothing changes: no repaint.
    if (!changed.isEmpty()) update(changed);
}

void TraceImage::clear() {
    image_.fill(Qt::white);
    update();
}

void TraceImage::draw(QPainter& painter) {
    painter.drawImage(0, 0, image_);
}

void TraceImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter);
}

// ---- TForm13 ---------------------------------------------------------------------------

TForm13::TForm13(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm13");
    setWindowTitle("ADC values");
    setFixedSize(710, 321);

    for (int n = 0; n < AdcChannels; ++n) {
        auto* edit = new QLineEdit(QStringLiteral("0"), this);
        edit->setObjectName(QStringLiteral("Edit%1").arg(n + 1));
        edit->setReadOnly(true);
        edit->setGeometry(24, 24 + 40 * n, 121, 24);
        edit->installEventFilter(this);
        edits[static_cast<std::size_t>(n)] = edit;
    }
    Edit1 = edits[0];
    Edit2 = edits[1];
    Edit3 = edits[2];
    Edit4 = edits[3];
    Edit5 = edits[4];
    Edit6 = edits[5];

    Image1 = new TraceImage(this);
    Image1->setObjectName("Image1");
    Image1->move(176, 24);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, Guarded(program_, [this] { Timer1Timer(); }));
    NoDefaultButton(*this);
}

void TForm13::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show and hide events come from the window system, not from show() or hide(), so
    // they neither start nor stop the timer.
    if (!event->spontaneous()) Guarded(program_, [this] { FormShow(); })();
}

void TForm13::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) Guarded(program_, [this] { FormHide(); })();
}

bool TForm13::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        for (int n = 0; n < AdcChannels; ++n) {
            QLineEdit* edit = edits[static_cast<std::size_t>(n)];
            if (watched != edit) continue;
            // A click is a left press and a left release on the same edit; a
            // right click (its context menu) or a drag out of it is none.
            if (mouse->button() != Qt::LeftButton) break;
            if (type == QEvent::MouseButtonPress) {
                pressedEdit_ = n;
            } else {
                const bool click =
                    pressedEdit_ == n && edit->rect().contains(mouse->position().toPoint());
                pressedEdit_ = -1;
                if (click) Guarded(program_, [this, n] { EditClick(n); })();
            }
            break;
        }
    }
    // The event is never swallowed here, so the edit still handles its own presses and releases.
    return QDialog::eventFilter(watched, event);
}

void TForm13::FormShow() {
    Timer1->start();
    // The old trace stays visible; the new one is drawn over it.
    pen = TracePen{};
}

void TForm13::FormHide() {
    Timer1->stop();
}

void TForm13::EditClick(int channel) {
    selectedChannel = channel;
    ClearGraph();
}

void TForm13::ClearGraph() {
    pen = TracePen{};
    Image1->clear();
}

void TForm13::Timer1Timer() {
    // The gate skips this tick while an earlier step still waits for its reply.
    gate_.poll([this] { pollingStep(); });
}

void TForm13::pollingStep() {
    DeviceLink& link = program_.link;
    link.RequestStatus();
    // Unanswered or not, go on with the buffer as it now stands.
    const StatusReply& reply = link.statusReplyBuffer();
    for (int n = 0; n < AdcChannels; ++n) {
        // The reply counts channels from 1 and the edits from 0, so edit n shows channel n + 1.
        const QString text = QString::number(AdcSigned(reply, n + 1));
        QLineEdit* edit = edits[static_cast<std::size_t>(n)];
        if (edit->text() != text) edit->setText(text);
    }
    // The channel and the pen as they are now: a click during the wait counts.
    Image1->drawSegment(TraceStep(pen, AdcSigned(reply, selectedChannel + 1)));
    // A step that throws never gets here and is not counted.
    ++stepsDone;
}

} // namespace corbel
