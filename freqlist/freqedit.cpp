#include "freqlist/freqedit.h"

#include <QApplication>
#include <QFont>
#include <QItemSelectionModel>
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
#include "freqlist/freqtable.h"

namespace corbel {

namespace {
constexpr QChar MaskBlank = u'_';

// The list shows its lines 13 pixels apart, with a font that fits them.
constexpr int ListLineHeight = 13;
constexpr int ListFontPixels = 11;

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
    palette.setColor(QPalette::Text, problem.isEmpty()
                                         ? QApplication::palette(field).color(QPalette::Text)
                                         : QColor(Qt::red));
    field->setPalette(palette);
}

} // namespace

TFreqEdit::TFreqEdit(Program& program, QWidget* parent) : QDialog(parent), program_(program) {
    setObjectName(QStringLiteral("FreqEdit"));
    setWindowTitle(QStringLiteral("FreqEdit"));
    setFixedSize(370, 464);

    Label1 = new QLabel(QStringLiteral("Channel allocation"), this);
    Label1->setGeometry(8, 8, 193, 16);
    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(8, 28, 193, 393);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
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
    BitBtn1->setDefault(true);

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

    Label2->setBuddy(Edit1);
    Label3->setBuddy(Edit2);
    Label4->setBuddy(MaskEdit1);
    setTabOrder(ListBox1, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, MaskEdit1);
    setTabOrder(MaskEdit1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    // Selection, not the current row: the view makes a row current on
    // focus-in without the user choosing it. A click on the line already
    // selected changes no selection but must still reload its fields.
    connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded(program_, [this] { ListBox1Click(); }));
    connect(ListBox1, &QListWidget::itemClicked, this,
            Guarded(program_, [this] { ListBox1Click(); }));
    connect(Edit1, &QLineEdit::textChanged, this, Guarded(program_, [this] { Edit1Change(); }));
    connect(Edit2, &QLineEdit::textChanged, this, Guarded(program_, [this] { Edit2Change(); }));
    connect(MaskEdit1, &QLineEdit::textChanged, this,
            Guarded(program_, [this] { MaskEdit1Change(); }));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFreqEdit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TFreqEdit::FormShow() {
    edited_ = NoChannel;
    ListBox1->clear();
    for (int i = 0; i < ChannelCount; ++i)
        ListBox1->addItem(ChannelLine(program_.table[static_cast<std::size_t>(i)], i));
    ListBox1->clearSelection();
    ListBox1->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    ListBox1->setFocus(Qt::OtherFocusReason);
}

void TFreqEdit::ListBox1Click() {
    const QModelIndexList selected = ListBox1->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return;
    const int k = selected.first().row();
    const ChannelRecord& record = program_.table[static_cast<std::size_t>(k)];
    edited_ = NoChannel;
    QString field = FrequencyFieldText(record.frequency);
    field.replace(u' ', MaskBlank);
    MaskEdit1->setText(field);
    Edit1->setText(ShortText(record.name, record.nameLength));
    Edit2->setText(ShortText(record.type, record.typeLength));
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

void TFreqEdit::storeField(const QLineEdit* field, std::uint8_t ChannelRecord::*length,
                           char (ChannelRecord::*chars)[6]) {
    if (edited_ == NoChannel) return;
    ChannelRecord& record = program_.table[edited_];
    StoreShortText(field->text(), record.*length, record.*chars);
    replaceLine(edited_);
}

void TFreqEdit::MaskEdit1Change() {
    const std::int32_t frequency = ParseFrequencyField(frequencyFieldText());
    markField(MaskEdit1, FrequencyProblem(frequency));
    if (edited_ == NoChannel) return;
    program_.table[edited_].frequency = frequency;
    replaceLine(edited_);
}

void TFreqEdit::replaceLine(int index) {
    if (QListWidgetItem* item = ListBox1->item(index))
        item->setText(ChannelLine(program_.table[static_cast<std::size_t>(index)], index));
}

} // namespace corbel
