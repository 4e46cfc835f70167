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

#include "service/capturepicture.h"

class QFileDialog;
class QFrame;
class QLabel;
class QPainter;
class QPushButton;

namespace corbel {

struct Program;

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
    // Says when a "Get" brought no complete screen; empty otherwise.
    QLabel* Label1;
    QPointer<QFileDialog> SaveDialog1;

  private:
    QString runSaveDialog();

    Program& program_;
    QString saveInitialDir_;
};

} // namespace corbel
