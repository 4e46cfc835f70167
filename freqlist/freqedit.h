#pragma once

// The frequency list editor. It works on the program's table directly:
// every change of a field is stored at once, OK and Cancel only tell the
// command that showed it whether to write the file.

#include <cstdint>

#include <QDialog>
#include <QString>

#include "core/channel.h"
#include "freqlist/channeltext.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corbel {

struct Program;

class TFreqEdit : public QDialog {
    Q_OBJECT
  public:
    static constexpr std::uint16_t NoChannel = 255;

    explicit TFreqEdit(Program& program, QWidget* parent = nullptr);

    void FormShow();
    void ListBox1Click();
    void Edit1Change();
    void Edit2Change();
    void MaskEdit1Change();

    std::uint16_t editedChannel() const { return edited_; }
    // The frequency field as read: blanks in their positions, point included.
    QString frequencyFieldText() const;

    QLabel* Label1;
    QListWidget* ListBox1;
    QLabel* Label2;
    QLineEdit* Edit1;
    QLabel* Label3;
    QLineEdit* Edit2;
    QLabel* Label4;
    QLineEdit* MaskEdit1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Stores a name or type field into the edited record.
    void storeField(const QLineEdit* field, std::uint8_t ChannelRecord::*length,
                    char (ChannelRecord::*chars)[6]);
    void replaceLine(int index);

    Program& program_;
    std::uint16_t edited_ = NoChannel;
};

} // namespace corbel
