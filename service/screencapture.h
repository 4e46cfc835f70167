#pragma once

// "Screen capture": The radio's display, fetched, drawn twice enlarged and saved as a bitmap.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QFileDialog;
class QFrame;
class QPainter;
class QPushButton;

namespace corbel {

struct Program;

// The capture: 8 byte rows of 115 columns, row after row. Bit k of byte
// (r, c) is display pixel (c, 8r + k), bit 0 the top one; set is dark.
inline constexpr int CaptureRows = 8;
inline constexpr int CaptureColumns = 115;
inline constexpr int CaptureBytes = CaptureRows * CaptureColumns;
// The picture shows each display pixel as a 2 x 2 block; column 114 falls
// outside it.
inline constexpr int PictureWidth = 228;
inline constexpr int PictureHeight = 128;

// Draws every pixel of the picture from the capture, black for a set bit
// and white for a clear one; a null picture is first created at
// 228 x 128.
void DrawCapture(std::span<const std::uint8_t, CaptureBytes> capture, QImage& picture);

// The picture as a Windows BMP file: 1 bit per pixel with a black (0) and
// white (1) palette, rows bottom-up, BITMAPINFOHEADER. Dark pixels (grey
// below half) are black.
std::vector<std::uint8_t> EncodeBmp(const QImage& picture);

// Image1: shows the picture, which does not exist before the first "Get".
class CaptureImage : public QWidget {
    Q_OBJECT
  public:
    explicit CaptureImage(QWidget* parent = nullptr);
    void draw(QPainter& painter) const;

    QImage picture;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class TForm2 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm2(Program& program, QWidget* parent = nullptr);

    // Handlers, public so tests can drive them without an event loop.
    void FormCreate();
    void Button1Click(); // "Get"
    void Button2Click(); // "Save as BMP"; file errors are thrown

    // Asks for the file to save into; empty means cancelled. The default
    // runs SaveDialog1; tests put an answer here.
    std::function<QString()> chooseSaveFile;
    // SaveDialog1, created on first use (dialogs are slow to build).
    QFileDialog* saveDialog();

    QFrame* Bevel1;
    CaptureImage* Image1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPointer<QFileDialog> SaveDialog1;

  private:
    QString runSaveDialog();

    Program& program_;
    QString saveInitialDir_;
};

} // namespace corbel
