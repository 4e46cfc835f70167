#pragma once

// The "&Frequencies" menu commands: file commands, the editor, and the
// transfers to and from the transceiver. File errors escape as EInOutError
// for the standard error report.

#include <functional>

#include <QString>

#include "core/channel.h"
#include "freqlist/backups.h"
#include "freqlist/channelcheck.h"
#include "freqlist/csv.h"
#include "freqlist/filedialogs.h"
#include "freqlist/freqtable.h"
#include "freqlist/tablehistory.h"
#include "freqlist/transfer.h"

namespace corbel {

struct Program;
class TFreqEdit;
class TForm9;

class FreqListCommands {
  public:
    FreqListCommands(Program& program, TFreqEdit& editor, TForm9& status, FileDialogs& dialogs);
    // The editor and the Status window asked for when a command needs them:
    // the program builds its windows on first use.
    FreqListCommands(Program& program, std::function<TFreqEdit&()> editor,
                     std::function<TForm9&()> status, FileDialogs& dialogs);

    void New1Click();
    void Open1Click();
    void Save1Click();
    void Saveas1Click();
    void ImportCSV1Click();
    void Restorefrombackup1Click();
    void ExportCSV1Click();
    void Edit1Click();
    void Uploadtodevice1Click();
    void Downloadfromdevice1Click();
    // "&Undo" and "&Redo" of the menu: the last change of the table, or
    // the one undone last.
    void Undo1Click();
    void Redo1Click();
    // Every change of the table is a step of it, from the start-up load on.
    const TableHistory& history() const { return history_; }

    // With unsaved changes, asks "Save changes to <file>?" and saves when
    // told to. True when whatever would replace the table may go on: no
    // changes, Discard, or Save that wrote the file. A failed save throws.
    bool AskToSaveChanges();

    // A file named on the command line: a database file is opened as
    // "&Open..." opens it (without the editor), a CSV file imported
    // through the preview.
    void OpenFile(const QString& path);
    // The CSV file through the preview into the table.
    void ImportCsv(const QString& path);
    // CSV text of any layout the import reads, through the same checks and
    // preview, into the channels from `first` (a table index) on. Returns
    // the channels it changed; a rejected text throws CsvError.
    std::vector<int> PasteCsv(const QByteArray& text, int first);

    // Called with true when a transfer starts and false when it ends (also
    // by an exception), so the main window can lock its menus meanwhile.
    std::function<void(bool running)> onTransferRunning;
    // Called when a command ends (also by an exception): the table or the
    // database file name may have changed.
    std::function<void()> onTableStateChanged;
    // Seam: runs the events already waiting (the progress text's paint, a
    // Cancel click) and returns without waiting for a new one.
    std::function<void()> pumpPending;

  private:
    class TransferGuard;
    class ChangeNotice;
    bool Save(); // false when the user cancelled the Save dialog
    // Through the preview; false when it was cancelled.
    bool importCsv(const QString& name, const QByteArray& bytes, CsvOptions& options);
    // Makes what the table now holds one step named `name`.
    void recordStep(const QString& name);
    void failureEnding();
    // Runs channel(n) for n = 0..99 under the Status window; channel says
    // whether that channel went through.
    TransferEnd transfer(const QString& progress, const std::vector<int>& indexes,
                         const std::function<bool(int)>& channel);
    void keepBackup(BackupDirection direction);

    Program& program_;
    // Built on first use; wired to the history the first time.
    TFreqEdit& editor();
    TForm9& status() { return status_(); }

    std::function<TFreqEdit&()> editor_;
    std::function<TForm9&()> status_;
    bool editorWired_ = false;
    FileDialogs& dialogs_;
    CsvOptions csvOptions_; // as the last import preview left them
    TableHistory history_;
};

} // namespace corbel
