#pragma once

// "Import CSV" shows what a file would import before anything changes:
// each row with its channel, name, type and frequency, each skipped row
// with its reason, and for the airport layout the first channel and the
// airport filter, which redo the preview as they change. A paste shows
// the same, its first channel being where the rows go in any layout.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "freqlist/csv.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace corbel {

class TImportPreview : public QDialog {
    Q_OBJECT
  public:
    TImportPreview(const QString& fileName, const QByteArray& bytes, const CsvOptions& options,
                   QWidget* parent = nullptr);

    CsvOptions options() const;
    // Reads the file again with the options of the fields.
    void refresh();

    QLabel* Summary;
    QSpinBox* FirstChannel;
    QLineEdit* Airports;
    QTableWidget* Rows;
    QDialogButtonBox* Buttons;

  private:
    QString fileName_;
    QByteArray bytes_;
    bool renumber_; // a paste: the first channel applies to every layout
};

} // namespace corbel
