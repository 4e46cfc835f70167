/*
 * A modal editor for the program's frequency table: a list with one line per channel, fields for
 * the chosen channel's name, type and frequency, and a find field hidden until asked for. Choosing
 * a line loads its record into the fields and sets edited_. Each field change then writes straight
 * into program_.table, rewrites that one line and records an undo step when a history is attached.
 * Keyboard actions and drag-and-drop move, clear, copy and paste channels through table helpers,
 * after which showChanged rewrites every line and selects what changed. Every handler is wrapped
 * in Guarded with the program.
 */
#include "freqlist/freqedit.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFont>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include "core/errorreport.h"
#include "core/program.h"
#include "freqlist/channelcheck.h"
#include "freqlist/channeltext.h"
#include "freqlist/csv.h"
#include "freqlist/freqtable.h"
#include "freqlist/tableedit.h"
#include "freqlist/tablehistory.h"

namespace corbel {

namespace {
// The mask's blank character: loading replaces spaces in the frequency text with it, and reading
// replaces it back with spaces before parsing.
constexpr QChar MaskBlank = u'_';

// The list shows its lines 13 pixels apart, with a font that fits them.
constexpr int ListLineHeight = 13;
constexpr int ListFontPixels = 11;

// Keeps the width the style asks for but fixes every line's height at ListLineHeight; with uniform
// item sizes the view takes one line's hint for all of them.
class ListLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ListLineHeight};
    }
};

// Red text and a tooltip saying why, while the field holds what the radio
// would not keep as it is; what the text says is stored all the same.
void markField(QLineEdit* field, const QString& problem) {
    field->setToolTip(problem);
    QPalette palette = field->palette();
    // An empty problem restores the application palette's text colour for this field, so a
    // corrected field loses its red.
    palette.setColor(QPalette::Text, problem.isEmpty()
                                         ? QApplication::palette(field).color(QPalette::Text)
                                         : QColor(Qt::red));
    field->setPalette(palette);
}

} // namespace

// Long on purpose: the widgets built in the order the window shows them.
TFreqEdit::TFreqEdit(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName(QStringLiteral("FreqEdit"));
    setWindowTitle(QStringLiteral("FreqEdit"));
    // No layouts: the window has a fixed size and every widget below is placed by pixel.
    setFixedSize(370, 464);

    Label1 = new QLabel(QStringLiteral("Channel allocation"), this);
    Label1->setGeometry(8, 8, 193, 16);
    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(8, 28, 193, 393);
    // Several lines for copy, clear and move (Shift and Ctrl click); a
    // line dragged to another place takes the selected ones with it.
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setDragEnabled(true);
    ListBox1->setDragDropMode(QAbstractItemView::InternalMove);
    ListBox1->setDefaultDropAction(Qt::MoveAction);
    ListBox1->setUniformItemSizes(true);
    QFont listFont = ListBox1->font();
    listFont.setPixelSize(ListFontPixels);
    ListBox1->setFont(listFont);
    ListBox1->setItemDelegate(new ListLineDelegate(ListBox1));
    Label2 = new QLabel(QStringLiteral("Name (0 to 6 characters)"), this);
    Label2->setGeometry(216, 28, 150, 16);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(216, 46, 137, 24);
    Label3 = new QLabel(QStringLiteral("Type (0 to 6 characters)"), this);
    Label3->setGeometry(216, 84, 150, 16);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(216, 102, 137, 24);
    Label4 = new QLabel(QStringLiteral("Frequency (MHZ.KHZ)"), this);
    Label4->setGeometry(216, 140, 150, 16);
    MaskEdit1 = new QLineEdit(this);
    MaskEdit1->setGeometry(216, 158, 105, 28);
    QFont bold = MaskEdit1->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    MaskEdit1->setFont(bold);
    // '#': a digit or a sign, not required; blanks show as '_'.
    MaskEdit1->setInputMask(QStringLiteral("###.###;_"));
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setGeometry(272, 388, 89, 28);
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setGeometry(272, 426, 89, 28);
    // OK is the default button, so Enter in a field accepts the dialog; the find field's event
    // filter keeps Enter from doing so there.
    BitBtn1->setDefault(true);
    // In the free space below the frequency, hidden until Ctrl+F.
    FindLabel = new QLabel(QStringLiteral("&Find (F3, Shift+F3)"), this);
    FindLabel->setGeometry(216, 212, 150, 16);
    FindEdit = new QLineEdit(this);
    FindEdit->setGeometry(216, 230, 137, 24);
    FindEdit->setPlaceholderText(QStringLiteral("name, type, 121.5"));
    FindLabel->hide();
    FindEdit->hide();

    Label1->setObjectName(QStringLiteral("Label1"));
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Label4->setObjectName(QStringLiteral("Label4"));
    MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    FindLabel->setObjectName(QStringLiteral("FindLabel"));
    FindEdit->setObjectName(QStringLiteral("FindEdit"));

    Label2->setBuddy(Edit1);
    Label3->setBuddy(Edit2);
    Label4->setBuddy(MaskEdit1);
    FindLabel->setBuddy(FindEdit);
    // Tab runs list, name, type, frequency, OK, Cancel, then the find field, which takes no focus
    // while it is hidden.
    setTabOrder(ListBox1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, MaskEdit1);
    setTabOrder(MaskEdit1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, FindEdit);

    // Selection, not the current row: the view makes a row current on
    // focus-in without the user choosing it. A click on the line already
    // selected changes no selection but must still reload its fields.
    connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded(program_, [this] { ListBox1Click(); }));
    connect(ListBox1, &QListWidget::itemClicked, this,
            Guarded(program_, [this] { ListBox1Click(); }));
    // textChanged also fires on setText, which is why ListBox1Click sets edited_ to NoChannel
    // while it fills the fields.
    connect(Edit1, &QLineEdit::textChanged, this, Guarded(program_, [this] { Edit1Change(); }));
    connect(Edit2, &QLineEdit::textChanged, this, Guarded(program_, [this] { Edit2Change(); }));
    connect(MaskEdit1, &QLineEdit::textChanged, this,
            Guarded(program_, [this] { MaskEdit1Change(); }));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires only on typing, not on setText or selectAll; typing searches from one row
    // before the current row, where F3 searches from the current row.
    connect(FindEdit, &QLineEdit::textEdited, this,
            Guarded(program_, [this] { findFrom(ListBox1->currentRow() - 1, false); }));
    buildKeys();
}

void TFreqEdit::buildKeys() {
    // Each action is owned by and added to its widget; the shortcut context decides whether it
    // fires anywhere in the window or only while the list has focus.
    auto key = [this](QWidget* owner, const char* name, const char* text,
                      const QList<QKeySequence>& keys, Qt::ShortcutContext context,
                      std::function<void()> handler) {
        auto* a = new QAction(QString::fromLatin1(text), owner);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(keys);
        a->setShortcutContext(context);
        owner->addAction(a);
        connect(a, &QAction::triggered, this, Guarded(program_, std::move(handler)));
        return a;
    };
    // The table's undo everywhere in the window: the fields' own undo
    // would only change the text, which stores it as one more step.
    Undo1 = key(this, "Undo1", "Undo", {QKeySequence(Qt::CTRL | Qt::Key_Z)}, Qt::WindowShortcut,
                [this] { undo(); });
    Redo1 =
        key(this, "Redo1", "Redo",
            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)},
            Qt::WindowShortcut, [this] { redo(); });
    // In the list only: in a field these keys edit the text.
    MoveUp1 = key(ListBox1, "MoveUp1", "Move up", {QKeySequence(Qt::ALT | Qt::Key_Up)},
                  Qt::WidgetShortcut, [this] { moveChannels(-1); });
    MoveDown1 = key(ListBox1, "MoveDown1", "Move down", {QKeySequence(Qt::ALT | Qt::Key_Down)},
                    Qt::WidgetShortcut, [this] { moveChannels(1); });
    Clear1 = key(ListBox1, "Clear1", "Clear", {QKeySequence(Qt::Key_Delete)}, Qt::WidgetShortcut,
                 [this] { clearChannels(); });
    Copy1 = key(ListBox1, "Copy1", "Copy", {QKeySequence(Qt::CTRL | Qt::Key_C)}, Qt::WidgetShortcut,
                [this] { copyChannels(); });
    Paste1 = key(ListBox1, "Paste1", "Paste", {QKeySequence(Qt::CTRL | Qt::Key_V)},
                 Qt::WidgetShortcut, [this] { paste(); });
    Find1 = key(this, "Find1", "Find", {QKeySequence(Qt::CTRL | Qt::Key_F)}, Qt::WindowShortcut,
                [this] { showFind(); });
    FindNext1 = key(this, "FindNext1", "Find next", {QKeySequence(Qt::Key_F3)}, Qt::WindowShortcut,
                    [this] { findNext(false); });
    FindPrevious1 =
        key(this, "FindPrevious1", "Find previous", {QKeySequence(Qt::SHIFT | Qt::Key_F3)},
            Qt::WindowShortcut, [this] { findNext(true); });
    // Filters on the fields catch ShortcutOverride for undo and redo, and the find field's Enter
    // and Escape.
    for (QWidget* field : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2),
                           static_cast<QWidget*>(MaskEdit1), static_cast<QWidget*>(FindEdit)})
        field->installEventFilter(this);
    // Drops are delivered to the viewport, not to the list widget itself, so the filter must sit
    // there to see them.
    ListBox1->viewport()->installEventFilter(this);
}

bool TFreqEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::Drop) {
        // The table moves, then the lines are written anew from it; the
        // view must not move or remove its items itself.
        auto* drop = static_cast<QDropEvent*>(event);
        Guarded(program_, [this, drop] { dropChannels(dropLine(drop->position().toPoint())); })();
        // Accepting with IgnoreAction ends the drag as handled, so the view's internal move does
        // not remove the source items.
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
        return true;
    }
    // Returning true for ShortcutOverride keeps a field from taking the key, so the window's Undo1
    // or Redo1 fires instead of QLineEdit's own undo; every other combination returns false and
    // the field keeps it.
    if (event->type() == QEvent::ShortcutOverride) {
        // Undo and redo go to the table, not to the field's own text undo.
        const auto* key = static_cast<QKeyEvent*>(event);
        for (const QAction* a : {Undo1, Redo1})
            for (const QKeySequence& k : a->shortcuts())
                if (QKeySequence(key->keyCombination()) == k) return true;
        return false;
    }
    if (watched == FindEdit && event->type() == QEvent::KeyPress) {
        // Enter goes on searching and Escape closes the find field: neither
        // ends the dialog from here.
        const int k = static_cast<QKeyEvent*>(event)->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            Guarded(program_, [this] { findNext(false); })();
            return true;
        }
        if (k == Qt::Key_Escape) {
            FindEdit->hide();
            FindLabel->hide();
            // Focus returns to the list so its widget-only actions such as Delete and Alt+Up work
            // again.
            ListBox1->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFreqEdit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // only a show by the program reloads the list, so a restore keeps the selection.
    if (!event->spontaneous()) FormShow();
}

// Rebuilds every line from the table and leaves nothing selected or current; the fields keep their
// text, but with edited_ at NoChannel nothing is stored until a line is chosen.
void TFreqEdit::FormShow() {
    edited_ = NoChannel;
    ListBox1->clear();
    for (int i = 0; i < ChannelCount; ++i)
        ListBox1->addItem(ChannelLine(program_.table[static_cast<std::size_t>(i)], i));
    ListBox1->clearSelection();
    // With no current row, ListBox1Click falls back to the lowest selected line until the user
    // clicks one.
    ListBox1->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    ListBox1->setFocus(Qt::OtherFocusReason);
}

void TFreqEdit::ListBox1Click() {
    const std::vector<int> selected = selectedChannels();
    if (selected.empty()) return;
    // Of several selected lines, the one clicked last.
    const int current = ListBox1->currentRow();
    const int k = current >= 0 && ListBox1->selectionModel()->isRowSelected(current)
                      ? current
                      : selected.front();
    const ChannelRecord& record = program_.table[static_cast<std::size_t>(k)];
    // Each setText below fires its change handler; with edited_ still on the previous channel they
    // would store this record's values into that channel and record steps.
    edited_ = NoChannel;
    QString field = FrequencyFieldText(record.frequency);
    field.replace(u' ', MaskBlank);
    MaskEdit1->setText(field);
    Edit1->setText(ShortText(record.name, record.nameLength));
    Edit2->setText(ShortText(record.type, record.typeLength));
    // Set only once all three fields hold channel k's values.
    edited_ = static_cast<std::uint16_t>(k);
}

QString TFreqEdit::frequencyFieldText() const {
    // text() drops the blanks of a masked field; the displayed text keeps
    // them in their positions.
    QString shown = MaskEdit1->displayText();
    shown.replace(MaskBlank, u' ');
    return shown;
}

void TFreqEdit::Edit1Change() {
    markField(Edit1, ShortTextProblem("name", Edit1->text()));
    storeField(Edit1, &ChannelRecord::nameLength, &ChannelRecord::name);
}

void TFreqEdit::Edit2Change() {
    markField(Edit2, ShortTextProblem("type", Edit2->text()));
    storeField(Edit2, &ChannelRecord::typeLength, &ChannelRecord::type);
}

// The member pointers let one method serve both text fields: length and chars pick the record's
// count and its six-character array.
void TFreqEdit::storeField(const QLineEdit* field, std::uint8_t ChannelRecord::*length,
                           char (ChannelRecord::*chars)[6]) {
    if (edited_ == NoChannel) return;
    ChannelRecord& record = program_.table[edited_];
    StoreShortText(field->text(), record.*length, record.*chars);
    replaceLine(edited_);
    // Every change signal records one step, named 1-based: an edit of table index 4's name reads
    // "Edit channel 5 name".
    recordStep(QStringLiteral("Edit channel %1 %2")
                   .arg(edited_ + 1)
                   .arg(field == Edit1 ? QStringLiteral("name") : QStringLiteral("type")));
}

void TFreqEdit::MaskEdit1Change() {
    // Parsed and marked even with no channel chosen, so the red mark shows before any line is
    // selected; only the store needs edited_.
    const std::int32_t frequency = ParseFrequencyField(frequencyFieldText());
    markField(MaskEdit1, FrequencyProblem(frequency));
    if (edited_ == NoChannel) return;
    program_.table[edited_].frequency = frequency;
    replaceLine(edited_);
    recordStep(QStringLiteral("Edit channel %1 frequency").arg(edited_ + 1));
}

void TFreqEdit::replaceLine(int index) {
    // item() returns null for an index past the list's rows, so such an index is skipped.
    if (QListWidgetItem* item = ListBox1->item(index))
        item->setText(ChannelLine(program_.table[static_cast<std::size_t>(index)], index));
}

void TFreqEdit::recordStep(const QString& name) {
    // Without an attached history, edits still change the table; they just cannot be undone.
    if (history_) history_->record(name, program_.table);
}

std::vector<int> TFreqEdit::selectedChannels() const {
    std::vector<int> rows;
    for (const QModelIndex& i : ListBox1->selectionModel()->selectedRows()) rows.push_back(i.row());
    // selectedRows comes in selection order; sorting makes front() the lowest channel, which
    // loading, dropping, clearing and pasting rely on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TFreqEdit::selectChannels(const std::vector<int>& channels) {
    QItemSelection selection;
    for (int c : channels) {
        const QModelIndex i = ListBox1->model()->index(c, 0);
        selection.select(i, i);
    }
    if (channels.empty()) return;
    const QModelIndex first = ListBox1->model()->index(channels.front(), 0);
    // The current index is set first with NoUpdate, so when select fires selectionChanged,
    // ListBox1Click already finds the first channel current and selected and loads it.
    ListBox1->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    ListBox1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    ListBox1->scrollTo(first);
    ListBox1Click(); // also when the selection stayed: the record may have changed
}

void TFreqEdit::refreshLines() {
    for (int i = 0; i < ListBox1->count(); ++i) replaceLine(i);
}

void TFreqEdit::showChanged(const std::vector<int>& channels) {
    // Every line is rewritten from the table, since a move or a paste can change lines other than
    // those it selects.
    refreshLines();
    if (!channels.empty()) selectChannels(channels);
}

void TFreqEdit::undo() {
    if (!history_) return;
    // The copy taken before undoing lets DifferingChannels find the lines the undo changed, so
    // exactly those get selected.
    const FrequencyTable before = program_.table;
    if (history_->undo(program_.table)) showChanged(DifferingChannels(before, program_.table));
}

void TFreqEdit::redo() {
    if (!history_) return;
    const FrequencyTable before = program_.table;
    if (history_->redo(program_.table)) showChanged(DifferingChannels(before, program_.table));
}

void TFreqEdit::moveChannels(int delta) {
    const std::vector<int> moved = MoveChannelsBy(program_.table, selectedChannels(), delta);
    if (moved.empty()) return;
    // moved holds new positions; subtracting delta gives the old one. Index 4 moved up (delta -1)
    // lands at 3, and 3 + 1 + 1 names it "Move channel 5".
    recordStep(moved.size() == 1 ? QStringLiteral("Move channel %1").arg(moved.front() - delta + 1)
                                 : QStringLiteral("Move channels"));
    showChanged(moved);
}

void TFreqEdit::dropChannels(int before) {
    const std::vector<int> selected = selectedChannels();
    // before is an insertion point between lines, from 0 to the line count, as dropLine works it
    // out.
    const std::vector<int> moved = MoveChannelsTo(program_.table, selected, before);
    if (moved.empty()) return;
    recordStep(moved.size() == 1 ? QStringLiteral("Move channel %1 to %2")
                                       .arg(selected.front() + 1)
                                       .arg(moved.front() + 1)
                                 : QStringLiteral("Move channels"));
    showChanged(moved);
}

void TFreqEdit::clearChannels() {
    const std::vector<int> selected = selectedChannels();
    if (selected.empty()) return;
    ClearChannels(program_.table, selected);
    recordStep(selected.size() == 1 ? QStringLiteral("Clear channel %1").arg(selected.front() + 1)
                                    : QStringLiteral("Clear channels"));
    showChanged(selected);
}

void TFreqEdit::copyChannels() {
    const std::vector<int> selected = selectedChannels();
    if (selected.empty()) return;
    // The clipboard gets CSV text with its header, the same text the CSV import reads, so it can
    // be pasted here again or into a spreadsheet.
    QApplication::clipboard()->setText(QString::fromUtf8(FrequencyCsv(program_.table, selected)));
}

void TFreqEdit::paste() {
    // Nothing happens until the owner sets onPaste; it returns the channels it changed, which are
    // then shown and selected.
    if (!onPaste) return;
    const std::vector<int> selected = selectedChannels();
    const QByteArray text = QApplication::clipboard()->text().toUtf8();
    // From the first selected line on; from channel 1 when none is.
    const std::vector<int> pasted = onPaste(text, selected.empty() ? 0 : selected.front());
    showChanged(pasted);
}

void TFreqEdit::showFind() {
    FindLabel->show();
    FindEdit->show();
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
}

void TFreqEdit::findNext(bool backwards) {
    // F3 with the find field hidden or blank opens the field instead of searching.
    if (FindEdit->isHidden() || FindEdit->text().trimmed().isEmpty()) {
        showFind();
        return;
    }
    findFrom(ListBox1->currentRow(), backwards);
}

void TFreqEdit::findFrom(int from, bool backwards) {
    const int found = FindChannel(program_.table, FindEdit->text(), from, backwards);
    // Blank search text clears the red mark rather than reporting no match.
    markField(FindEdit, found < 0 && !FindEdit->text().trimmed().isEmpty()
                            ? QStringLiteral("No channel matches")
                            : QString());
    if (found >= 0) selectChannels({found});
}

int TFreqEdit::dropLine(const QPoint& pos) const {
    const QModelIndex index = ListBox1->indexAt(pos);
    // Off every line: above the top (negative y) inserts at 0, anywhere else, such as the empty
    // space below the last line, at the end.
    if (!index.isValid()) return pos.y() < 0 ? 0 : ListBox1->count();
    // The upper half of a line drops in front of it, the lower half behind.
    const QRect rect = ListBox1->visualRect(index);
    // A line whose rect spans y 130 to 142 has its centre at 136: a drop at y 133 returns that
    // line's row, at y 140 the row after it.
    return pos.y() < rect.center().y() ? index.row() : index.row() + 1;
}

} // namespace corbel
