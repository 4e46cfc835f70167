#pragma once

// The save and open dialogs for frequency database files, one of each for
// the whole run; each offers the file last chosen in it.

#include <QFileDialog>
#include <QPointer>
#include <QString>

namespace corbel {

class FileDialogs {
  public:
    explicit FileDialogs(QWidget* parent = nullptr);
    virtual ~FileDialogs();
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;

    // Empty when the user cancels.
    virtual QString getSaveFileName();
    virtual QString getOpenFileName();

    QPointer<QFileDialog> SaveDialog1;
    QPointer<QFileDialog> OpenDialog1;

  private:
    QString run(QFileDialog* dialog, QString& last);
    QString lastSaved_;
    QString lastOpened_;
};

} // namespace corbel
