/*
 * Builds the CSV import preview and recomputes it from the held file bytes whenever the
 * first-channel or airport field changes. refresh parses with options(), which reads those fields,
 * so both must exist before the constructor's first refresh. The parse result decides which fields
 * are enabled and whether OK is. It also fills the summary and one table row per imported or
 * skipped line. Nothing is imported here; the dialog only shows and returns its options.
 */
#include "freqlist/importpreview.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "freqlist/channelcheck.h"

namespace corbel {

namespace {
enum RowColumn { LineColumn, ChannelColumn, NameColumn, TypeColumn, FrequencyColumn, NoteColumn };

// Cells are selectable but not editable, on top of the table's own disabled edit triggers.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}
} // namespace

TImportPreview::TImportPreview(const QString& fileName, const QByteArray& bytes,
                               const CsvOptions& options, QWidget* parent)
    : QDialog(parent), fileName_(fileName), bytes_(bytes), renumber_(options.renumber) {
    setObjectName(QStringLiteral("ImportPreview"));
    setWindowTitle(QStringLiteral("Import CSV - %1").arg(fileName));
    resize(640, 480);

    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setWordWrap(true);
    FirstChannel = new QSpinBox(this);
    FirstChannel->setObjectName(QStringLiteral("FirstChannel"));
    // Counts channels from 1, so the top value is ChannelCount itself.
    FirstChannel->setRange(1, ChannelCount);
    FirstChannel->setValue(options.firstChannel);
    Airports = new QLineEdit(options.airports.join(','), this);
    Airports->setObjectName(QStringLiteral("Airports"));
    Airports->setPlaceholderText(QStringLiteral("all, or e.g. EDDF,EDDM"));
    Rows = new QTableWidget(0, 6, this);
    Rows->setObjectName(QStringLiteral("Rows"));
    Rows->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Channel"),
                                     QStringLiteral("Name"), QStringLiteral("Type"),
                                     QStringLiteral("Frequency"), QStringLiteral("Note")});
    Rows->verticalHeader()->hide();
    Rows->horizontalHeader()->setStretchLastSection(true);
    Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&First channel"), FirstChannel);
    fields->addRow(QStringLiteral("&Airports"), Airports);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addLayout(fields);
    layout->addWidget(Rows, 1);
    layout->addWidget(Buttons);

    // Every change parses the whole file again; the spin box reports each step, so typing 42
    // refreshes at 4 and again at 42.
    connect(FirstChannel, &QSpinBox::valueChanged, this, [this] { refresh(); });
    connect(Airports, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    refresh();
}

CsvOptions TImportPreview::options() const {
    CsvOptions o;
    o.firstChannel = FirstChannel->value();
    // Not a field: it comes from construction and is carried along so each refresh parses as the
    // caller asked.
    o.renumber = renumber_;
    // Empty pieces and blanks are dropped and codes upper-cased, so " eddf, ,EDDM" gives EDDF and
    // EDDM.
    for (const QString& a : Airports->text().split(',', Qt::SkipEmptyParts))
        if (!a.trimmed().isEmpty()) o.airports << a.trimmed().toUpper();
    return o;
}

void TImportPreview::refresh() {
    const CsvImport import = ReadFrequencyCsv(bytes_, options());
    // Only the airport layout has rows without channel numbers.
    const bool airports = import.layout == CsvLayout::Airports;
    // The first channel matters only where rows lack numbers or a paste places them; the filter
    // only for the airport layout.
    FirstChannel->setEnabled(airports || renumber_);
    Airports->setEnabled(airports);
    // OK follows the parse's success, so a file that fails to parse cannot be accepted.
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(import.ok);
    // Cleared before the failure branch so no rows of an earlier parse remain under an error
    // summary.
    Rows->setRowCount(0);
    if (!import.ok) {
        Summary->setText(QStringLiteral("%1, line %2: %3. Nothing can be imported.")
                             .arg(fileName_)
                             .arg(import.line)
                             .arg(import.message));
        return;
    }
    const QStringList report = CsvReportLines(import, fileName_);
    // The report's first and last lines frame the parser's notes; its middle lines are not shown
    // here.
    QStringList summary{report.first()};
    summary << import.notes << report.last();
    Summary->setText(summary.join('\n'));

    // In file order, imported and skipped rows alike.
    struct Line {
        int line;
        const CsvRow* row;
        const CsvSkip* skip;
    };
    // The pointers refer into import, which lives until refresh returns, so they stay valid while
    // the table is filled.
    QList<Line> lines;
    for (const CsvRow& r : import.rows) lines.append({r.line, &r, nullptr});
    for (const CsvSkip& k : import.skipped) lines.append({k.line, nullptr, &k});
    // A stable sort by file line merges the imported and skipped lists into one.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.line < b.line; });
    if (airports) // channel order is the filter's, not the file's
        std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
            // Skipped lines get ChannelCount + 1, behind every real channel; being stable, the
            // sort keeps them in file order among themselves.
            const int ca = a.row ? a.row->channel : ChannelCount + 1;
            const int cb = b.row ? b.row->channel : ChannelCount + 1;
            return ca < cb;
        });
    Rows->setRowCount(int(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        Rows->setItem(i, LineColumn, cell(QString::number(l.line)));
        if (l.row) {
            Rows->setItem(i, ChannelColumn, cell(QString::number(l.row->channel)));
            Rows->setItem(i, NameColumn, cell(QString::fromLatin1(l.row->name)));
            Rows->setItem(i, TypeColumn, cell(QString::fromLatin1(l.row->type)));
            Rows->setItem(i, FrequencyColumn, cell(MegahertzText(l.row->frequency)));
            Rows->setItem(i, NoteColumn, cell(l.row->notes.join(QStringLiteral("; "))));
        } else {
            Rows->setItem(i, ChannelColumn, cell(QStringLiteral("skipped")));
            Rows->setItem(i, NoteColumn, cell(l.skip->reason));
            // Only cells that exist are coloured; Name, Type and Frequency stay unset for a
            // skipped line, and item returns null for them.
            for (int c = LineColumn; c <= NoteColumn; ++c)
                if (QTableWidgetItem* item = Rows->item(i, c)) item->setForeground(Qt::darkRed);
        }
    }
    Rows->resizeColumnsToContents();
    Rows->horizontalHeader()->setStretchLastSection(true);
}

} // namespace corbel
