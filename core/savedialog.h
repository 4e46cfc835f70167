#pragma once

// A save-file dialog that takes only a name in a folder that exists: a name
// in a missing folder is refused with a warning and the dialog stays open,
// rather than handed back to a write that can only fail.

#include <QFileDialog>

namespace corbel {

class SaveFileDialog : public QFileDialog {
  public:
    explicit SaveFileDialog(QWidget* parent = nullptr);

    void accept() override;

    // The warning shown for a missing folder.
    static QString MissingFolderText(const QString& folder);
};

} // namespace corbel
