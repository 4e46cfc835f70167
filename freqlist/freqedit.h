#pragma once

// The frequency list editor. It works on the program's table directly:
// every change of a field is stored at once, OK and Cancel only tell the
// command that showed it whether to write the file.

#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "core/channel.h"
#include "freqlist/channeltext.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corbel {

struct Program;
class TableHistory;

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

    // Where each change of the table is recorded, and undo and redo taken
    // from; without one the editor has no undo.
    void setHistory(TableHistory* history) { history_ = history; }
    // Ctrl+V: puts the CSV text into the table from the channel (table
    // index) on, through the import's checks and preview; returns the
    // channels it changed. Unset, nothing is pasted.
    std::function<std::vector<int>(const QByteArray& text, int first)> onPaste;

    // The keys beside the fields; each works on the selected lines.
    void undo();
    void redo();
    void moveChannels(int delta); // Alt+Up -1, Alt+Down +1
    // A drag's drop in front of the line `before` (100: below the last).
    void dropChannels(int before);
    // The line a drop at pos (in the list's viewport) goes in front of.
    int dropLine(const QPoint& pos) const;
    void clearChannels();          // Delete
    void copyChannels();           // Ctrl+C
    void paste();                  // Ctrl+V
    void showFind();               // Ctrl+F
    void findNext(bool backwards); // F3, Shift+F3
    // The selected lines, ascending.
    std::vector<int> selectedChannels() const;
    // Selects these lines, the first of them current, and shows it.
    void selectChannels(const std::vector<int>& channels);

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
    // The find field, shown by Ctrl+F.
    QLabel* FindLabel;
    QLineEdit* FindEdit;
    QAction* Undo1;
    QAction* Redo1;
    QAction* MoveUp1;
    QAction* MoveDown1;
    QAction* Clear1;
    QAction* Copy1;
    QAction* Paste1;
    QAction* Find1;
    QAction* FindNext1;
    QAction* FindPrevious1;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildKeys();
    // Records what the last change did; `name` as undo names it.
    void recordStep(const QString& name);
    // After a change of several lines: every line anew, the moved or
    // changed ones selected, the fields from the selected record.
    void showChanged(const std::vector<int>& channels);
    void refreshLines();
    void findFrom(int from, bool backwards);
    // Stores a name or type field into the edited record.
    void storeField(const QLineEdit* field, std::uint8_t ChannelRecord::*length,
                    char (ChannelRecord::*chars)[6]);
    void replaceLine(int index);

    Program& program_;
    TableHistory* history_ = nullptr;
    std::uint16_t edited_ = NoChannel;
};

} // namespace corbel
