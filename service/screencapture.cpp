/*
 * CaptureImage shows the QImage held in its public picture member and draws nothing while that is
 * null. TForm2's "Get" fills the picture from the radio through FetchScreen and reports the
 * outcome in Label1. "Save as BMP" asks for a path through the replaceable chooseSaveFile hook,
 * encodes the picture with EncodeBmp and writes it with WriteFileAtomically. The save dialog is
 * built on first use and kept, starting in the directory FormCreate recorded, so FormCreate must
 * run before it.
 */
#include "service/screencapture.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/atomicfile.h"
#include "core/errorreport.h"
#include "core/program.h"
#include "core/savedialog.h"
#include "link/protocol.h"
#include "service/dialogkeys.h"

namespace corbel {

CaptureImage::CaptureImage(QWidget* parent) : QWidget(parent) {
    // The picture is drawn at 0,0 unscaled, so the widget takes its fixed size.
    setFixedSize(PictureWidth, PictureHeight);
}

void CaptureImage::draw(QPainter& painter) const {
    if (!picture.isNull()) painter.drawImage(0, 0, picture);
}

void CaptureImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter);
}

TForm2::TForm2(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName("TForm2");
    setWindowTitle("Screen capture");

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Image1 = new CaptureImage(Bevel1);
    Image1->setObjectName("Image1");
    auto* bevelLayout = new QVBoxLayout(Bevel1);
    bevelLayout->setContentsMargins(6, 6, 6, 6);
    bevelLayout->addWidget(Image1);

    Button1 = new QPushButton(QStringLiteral("Get"), this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QStringLiteral("Save as BMP"), this);
    Button2->setObjectName("Button2");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Bevel1);
    layout->addLayout(buttons);
    layout->addWidget(Label1);

    // Plain lambdas around the guards: Qt then passes them no signal arguments.
    connect(Button1, &QPushButton::clicked, this, Guarded(program_, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded(program_, [this] { Button2Click(); }));

    // The default hook runs the real save dialog; a replacement returns a path, or an empty one
    // for none.
    chooseSaveFile = [this] { return runSaveDialog(); };
    // Runs before any save dialog exists, so its directory is in place when the dialog is first
    // built.
    FormCreate();
    NoDefaultButton(*this);
}

void TForm2::FormCreate() {
    // Applied when SaveDialog1 is first built.
    saveInitialDir_ = program_.dataDirectory();
}

void TForm2::Button1Click() {
    // FetchScreen writes into Image1's picture directly.
    switch (FetchScreen(program_.link, Image1->picture)) {
    case ScreenOutcome::Complete:
        Label1->clear();
        // The widget only repaints once the new picture is in place.
        Image1->update();
        break;
    case ScreenOutcome::GivenUp:
        Label1->setText(QString::fromLatin1(NoScreenText));
        break;
    case ScreenOutcome::Refused: // the first click's capture goes on
        break;
    }
}

void TForm2::Button2Click() {
    const QString path = chooseSaveFile ? chooseSaveFile() : QString();
    // An empty path, a cancelled dialog, writes nothing.
    if (path.isEmpty()) return;
    // The path is asked first, so without a picture the dialog still opens but nothing is written.
    if (Image1->picture.isNull()) return; // no "Get" yet
    const std::vector<std::uint8_t> bytes = EncodeBmp(Image1->picture);
    WriteFileAtomically(path, bytes);
}

QFileDialog* TForm2::saveDialog() {
    if (!SaveDialog1) {
        auto* dialog = new SaveFileDialog(this);
        dialog->setObjectName("SaveDialog1");
        dialog->setNameFilter(QStringLiteral("BMP files (*.BMP)"));
        dialog->setDefaultSuffix(QStringLiteral("BMP"));
        // An existing file is replaced without a question.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        // An empty data directory falls back to the working directory.
        dialog->setDirectory(saveInitialDir_.isEmpty() ? QDir::currentPath() : saveInitialDir_);
        // The same dialog object is reused for later saves.
        SaveDialog1 = dialog;
    }
    return SaveDialog1;
}

QString TForm2::runSaveDialog() {
    QFileDialog* dialog = saveDialog();
    if (dialog->exec() != QDialog::Accepted) return {};
    const QStringList files = dialog->selectedFiles();
    // No file chosen gives an empty path, which Button2Click treats as cancel.
    return files.isEmpty() ? QString() : files.first();
}

} // namespace corbel
