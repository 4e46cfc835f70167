/*
 * Shows thirteen buttons, each sending one fixed test sentence or one device command. A click
 * passes its index to the gate, which calls run() and then clickHandler(), which in turn calls the
 * matching ButtonNClick. Buttons 1 to 6 build SL30/SL40 sentences in the shared sentence buffer
 * and send them raw; buttons 7 to 13 call link commands directly. run() compares the link's
 * unwritten count before and after a click to decide whether to report a port failure or "Done".
 */
#include "service/commtestswindow.h"

#include "core/errorreport.h"
#include "core/porttext.h"
#include "core/program.h"
#include "service/dialogkeys.h"
#include <QFontMetrics>
#include <QPushButton>
#include <algorithm>

namespace corbel {

namespace {
// Caption, left column for Button1..Button8, right for Button9..Button13.
// "&&" shows one ampersand.
const char* const Captions[TForm10::ButtonCount] = {
    "Upload SL30/SL40 Frequency list TST1 (2 entries)",
    "Upload SL30/SL40 Frequency list TST2 (20 entries)",
    "Set active frequency using SL30 protocol to 124.800",
    "Set active frequency using SL40 protocol to 136.450",
    "Set standby frequency using SL30 protocol to 119.200",
    "Set standby frequency using SL40 protocol to 120.500",
    "Set active frequency using Halvar protocol to 127.375",
    "Set standby frequency using Halvar protocol to 131.100",
    "Flip active && standby",
    "Volume up",
    "Volume down",
    "Squelch up",
    "Squelch down",
};
// Indices below 8 go in the left column; 8 to 12 go in the right one.
constexpr int LeftColumn = 8;
} // namespace

TForm10::TForm10(Program& program, QWidget* parent)
    : QDialog(parent), program_(program), gate_([this](int index) { run(index); }) {
    setObjectName("TForm10");
    setWindowTitle("COMM Tests");

    // The captions are long: each column is as wide as its longest one.
    const QFontMetrics fm(font());
    // Each column is at least 288 pixels wide; a caption widens its column to its text width plus
    // 24.
    int widths[2] = {288, 288};
    for (int i = 0; i < ButtonCount; ++i) {
        // The text is measured as it is shown, with "&&" as a single ampersand.
        const int text = fm.horizontalAdvance(QString::fromLatin1(Captions[i]).replace("&&", "&"));
        int& w = widths[i < LeftColumn ? 0 : 1];
        w = std::max(w, text + 24);
    }
    // Columns have a 16-pixel margin on the left, between them and on the right.
    const int rightX = 16 + widths[0] + 16;
    setFixedSize(rightX + widths[1] + 16, 308);

    for (int i = 0; i < ButtonCount; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(Captions[i]), this);
        button->setObjectName(QStringLiteral("Button%1").arg(i + 1));
        const bool left = i < LeftColumn;
        // Example: index 9 goes in the right column at row 1, so y = 16 + 35 = 51.
        const int row = left ? i : i - LeftColumn;
        button->setGeometry(left ? 16 : rightX, 16 + 35 * row, widths[left ? 0 : 1], 28);
        connect(button, &QPushButton::clicked, this,
                Guarded(program_, [this, i] { gate_.request(i); }));
        buttons[static_cast<std::size_t>(i)] = button;
    }
    NoDefaultButton(*this);
}

void TForm10::clickHandler(int index) {
    switch (index) {
    case 0:
        Button1Click();
        break;
    case 1:
        Button2Click();
        break;
    case 2:
        Button3Click();
        break;
    case 3:
        Button4Click();
        break;
    case 4:
        Button5Click();
        break;
    case 5:
        Button6Click();
        break;
    case 6:
        Button7Click();
        break;
    case 7:
        Button8Click();
        break;
    case 8:
        Button9Click();
        break;
    case 9:
        Button10Click();
        break;
    case 10:
        Button11Click();
        break;
    case 11:
        Button12Click();
        break;
    case 12:
        Button13Click();
        break;
    default:
        break;
    }
}

void TForm10::run(int index) {
    // clickHandler ignores unknown indices too, but returning here also keeps any message from
    // showing.
    if (index < 0 || index >= ButtonCount) return;
    // A growing unwritten count after the click means some of its bytes did not go out.
    const std::uint32_t unwritten = program_.link.unwrittenCount();
    clickHandler(index);
    // "Done" only for what went out; a sentence or frame that did not is
    // the port's failure, whatever the button.
    if (program_.link.unwrittenCount() != unwritten)
        tell(PortNotAvailableText(program_.portIndex + 1));
    else if (index <= 1)
        tell(QStringLiteral("Done"));
}

void TForm10::tell(const QString& text) {
    // A set showMessage hook gets the text in place of a message box.
    if (program_.showMessage)
        program_.showMessage(text);
    else
        PlainMessage(text, this);
}

void TForm10::send() {
    // The checksum and CR LF are added before sending; the buffer holds at most 40 characters, so
    // the uint16 cast never truncates.
    sentence.finish();
    program_.link.SendRaw(sentence.bytes(), static_cast<std::uint16_t>(sentence.size()));
}

void TForm10::Button1Click() {
    // Sends the list header, then one sentence for each of the two entries.
    sentence.start("$PMRRC040TST1");
    send();
    sentence.start("$PMRRC0500").addFrequency(123450);
    send();
    sentence.start("$PMRRC0504").addFrequency(135325);
    send();
}

void TForm10::Button2Click() {
    sentence.start("$PMRRC041TST2");
    send();
    // Index characters use i % 16, so entries 16 to 19 repeat the first four index characters;
    // frequencies run from 120000 in 50 kHz steps.
    for (int i = 0; i < 20; ++i) {
        sentence.start("$PMRRC051")
            .add(static_cast<char>(0x30 + i % 16))
            .addFrequency(120000 + 50 * i);
        send();
    }
}

void TForm10::Button3Click() {
    // The SL30 buttons use the "$PMRRV" prefix and the SL40 buttons use "$PMRRC", each ending with
    // 'N'.
    sentence.start("$PMRRV42").addFrequency(124800).add('N');
    send();
}

void TForm10::Button4Click() {
    sentence.start("$PMRRC00").addFrequency(136450).add('N');
    send();
}

void TForm10::Button5Click() {
    sentence.start("$PMRRV29").addFrequency(119200).add('N');
    send();
}

void TForm10::Button6Click() {
    sentence.start("$PMRRC01").addFrequency(120500).add('N');
    send();
}

void TForm10::Button7Click() {
    // The Halvar buttons and 9 to 13 build no sentence; the link encodes these commands itself.
    program_.link.SetActiveFrequency(127375);
}

void TForm10::Button8Click() {
    program_.link.SetStandbyFrequency(131100);
}

void TForm10::Button9Click() {
    program_.link.SwapFrequencies();
}

void TForm10::Button10Click() {
    program_.link.VolumeUp();
}

void TForm10::Button11Click() {
    program_.link.VolumeDown();
}

void TForm10::Button12Click() {
    program_.link.SquelchUp();
}

void TForm10::Button13Click() {
    program_.link.SquelchDown();
}

} // namespace corbel
