#include "freqlist/commands.h"

#include <span>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>

#include "core/program.h"
#include "freqlist/csv.h"
#include "freqlist/filedialogs.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"
#include "freqlist/tableedit.h"
#include "freqlist/transfer.h"

namespace corbel {

// However a command ends, what it did to the table is one step of the
// history (a read that failed half-way too), and the main window hears
// that the table or the file name may have changed.
class FreqListCommands::ChangeNotice {
  public:
    ChangeNotice(FreqListCommands& owner, QString step) : owner_(owner), step_(std::move(step)) {}
    ~ChangeNotice() {
        owner_.recordStep(step_);
        if (owner_.onTableStateChanged) owner_.onTableStateChanged();
    }
    ChangeNotice(const ChangeNotice&) = delete;
    ChangeNotice& operator=(const ChangeNotice&) = delete;

  private:
    FreqListCommands& owner_;
    QString step_;
};

// Marks a transfer as running for its whole run, exceptions included.
class FreqListCommands::TransferGuard {
  public:
    explicit TransferGuard(FreqListCommands& owner) : owner_(owner) {
        owner_.program_.transferRunning = true;
        if (owner_.onTransferRunning) owner_.onTransferRunning(true);
    }
    ~TransferGuard() {
        owner_.program_.transferRunning = false;
        if (owner_.onTransferRunning) owner_.onTransferRunning(false);
    }
    TransferGuard(const TransferGuard&) = delete;
    TransferGuard& operator=(const TransferGuard&) = delete;

  private:
    FreqListCommands& owner_;
};

FreqListCommands::FreqListCommands(Program& program, TFreqEdit& editor, TForm9& status,
                                   FileDialogs& dialogs)
    : FreqListCommands(
          program, [&editor]() -> TFreqEdit& { return editor; },
          [&status]() -> TForm9& { return status; }, dialogs) {
    this->editor(); // wired at once: tests drive this editor directly
}

FreqListCommands::FreqListCommands(Program& program, std::function<TFreqEdit&()> editor,
                                   std::function<TForm9&()> status, FileDialogs& dialogs)
    : pumpPending([] { QCoreApplication::processEvents(); }), program_(program),
      editor_(std::move(editor)), status_(std::move(status)), dialogs_(dialogs),
      history_(program.table) {}

TFreqEdit& FreqListCommands::editor() {
    TFreqEdit& editor = editor_();
    if (!editorWired_) {
        editorWired_ = true;
        editor.setHistory(&history_);
        editor.onPaste = [this](const QByteArray& text, int first) {
            return PasteCsv(text, first);
        };
    }
    return editor;
}

void FreqListCommands::recordStep(const QString& name) {
    history_.record(name, program_.table);
}

void FreqListCommands::Undo1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Edit"));
    history_.undo(program_.table);
}

void FreqListCommands::Redo1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Edit"));
    history_.redo(program_.table);
}

// The file and editor commands would change the table under a running
// transfer, whose pumping lets menu clicks through: they are refused then.

// New starts from an empty list as Open starts from a file: the reset
// table counts as loaded, so only what the editor changes is unsaved.

void FreqListCommands::New1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("New"));
    if (!AskToSaveChanges()) return;
    const QString path = dialogs_.getSaveFileName();
    if (path.isEmpty()) return;
    program_.freqFilename = path;
    ResetFrequencyTable(program_.table);
    MarkTableSaved(program_);
    recordStep(QStringLiteral("New")); // the editor's changes are steps of their own
    if (editor().exec() != QDialog::Accepted) return;
    WriteFrequencyFile(program_.table, path);
    MarkTableSaved(program_);
}

void FreqListCommands::Open1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Open"));
    if (!AskToSaveChanges()) return;
    const QString path = dialogs_.getOpenFileName();
    if (path.isEmpty()) return;
    program_.freqFilename = path;
    // A read that fails half-way leaves a table that matches no file.
    ReadFrequencyFile(program_.table, path);
    MarkTableSaved(program_);
    recordStep(QStringLiteral("Open"));
    if (editor().exec() != QDialog::Accepted) return;
    WriteFrequencyFile(program_.table, path);
    MarkTableSaved(program_);
}

void FreqListCommands::Save1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Edit"));
    Save();
}

void FreqListCommands::Saveas1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Edit"));
    const QString path = dialogs_.getSaveFileName();
    if (path.isEmpty()) return;
    program_.freqFilename = path;
    WriteFrequencyFile(program_.table, path);
    MarkTableSaved(program_);
}

// An import changes the table, not the database file it belongs to.
void FreqListCommands::ImportCSV1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Import CSV"));
    if (!AskToSaveChanges()) return;
    const QString path = dialogs_.getImportCsvFileName();
    if (path.isEmpty()) return;
    ImportCsv(path);
}

void FreqListCommands::ImportCsv(const QString& path) {
    importCsv(path, ReadCsvFile(path), csvOptions_);
}

bool FreqListCommands::importCsv(const QString& name, const QByteArray& bytes,
                                 CsvOptions& options) {
    // A text that cannot be read at all is refused before any preview.
    if (const CsvImport import = ReadFrequencyCsv(bytes, options); !import.ok)
        throw CsvRejection(name, import);
    const ImportChoice choice = dialogs_.previewImport(QFileInfo(name).fileName(), bytes, options);
    if (!choice.accepted) return false;
    options = choice.options;
    const CsvImport import = ReadFrequencyCsv(bytes, options);
    if (!import.ok) throw CsvRejection(name, import);
    ApplyCsvImport(import, program_.table);
    return true;
}

std::vector<int> FreqListCommands::PasteCsv(const QByteArray& text, int first) {
    if (program_.transferRunning) return {};
    const FrequencyTable before = program_.table;
    CsvOptions options = csvOptions_;
    options.renumber = true;
    options.firstChannel = first + 1;
    if (!importCsv(QStringLiteral("Clipboard"), text, options)) return {};
    recordStep(QStringLiteral("Paste"));
    return DifferingChannels(before, program_.table);
}

// A backup comes back as an unsaved change of the list, like an import.
void FreqListCommands::Restorefrombackup1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Restore from backup"));
    if (!AskToSaveChanges()) return;
    const QString path = dialogs_.chooseBackup(ListBackups(program_.backupDirectory));
    if (path.isEmpty()) return;
    FrequencyTable table = program_.table;
    ReadFrequencyFile(table, path); // a short file changes nothing
    program_.table = table;
}

void FreqListCommands::OpenFile(const QString& path) {
    if (program_.transferRunning) return;
    const bool csv =
        QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
    ChangeNotice notice(*this, csv ? QStringLiteral("Import CSV") : QStringLiteral("Open"));
    if (csv) {
        if (AskToSaveChanges()) ImportCsv(path);
        return;
    }
    if (!AskToSaveChanges()) return;
    program_.freqFilename = QFileInfo(path).absoluteFilePath();
    ReadFrequencyFile(program_.table, path);
    MarkTableSaved(program_);
}

void FreqListCommands::ExportCSV1Click() {
    // A download would be writing the table meanwhile.
    if (program_.transferRunning) return;
    const QString path = dialogs_.getExportCsvFileName();
    if (path.isEmpty()) return;
    ExportFrequencyCsv(program_.table, path);
}

void FreqListCommands::Edit1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Edit"));
    if (editor().exec() == QDialog::Accepted) Save();
}

bool FreqListCommands::Save() {
    if (program_.freqFilename.isEmpty()) {
        const QString path = dialogs_.getSaveFileName();
        if (path.isEmpty()) return false;
        program_.freqFilename = path;
    }
    WriteFrequencyFile(program_.table, program_.freqFilename);
    MarkTableSaved(program_);
    return true;
}

bool FreqListCommands::AskToSaveChanges() {
    if (!HasUnsavedChanges(program_) || !program_.askSaveChanges) return true;
    switch (
        program_.askSaveChanges(QStringLiteral("Save changes to %1?").arg(ListName(program_)))) {
    case SaveChangesAnswer::Save:
        return Save();
    case SaveChangesAnswer::Discard:
        return true;
    case SaveChangesAnswer::Cancel:
        break;
    }
    return false;
}

void FreqListCommands::failureEnding() {
    status().Edit1->setText(QStringLiteral("Data link fail"));
    // Each pump blocks until the next event, a Cancel click among them.
    while (!program_.cancelFlag) program_.link.pump();
    status().hide();
}

TransferEnd FreqListCommands::transfer(const QString& progress, const std::vector<int>& indexes,
                                       const std::function<bool(int)>& channel) {
    if (program_.transferRunning) return TransferEnd::Cancelled;
    TransferGuard running(*this);
    program_.cancelFlag = false;
    status().Edit1->setText(QString());
    status().show();
    const TransferResult result = TransferChannels(
        program_.link, program_.cancelFlag, indexes,
        [&](int n) {
            // Takes a pending Cancel and what else is queued. Not the link's
            // pump, which waits for the next event: with nothing pending (a
            // window not yet exposed, a paint already done) that is the next
            // 20 ms tick, and the request would wait for it.
            pumpPending();
            // Drawn by the request's first wait pump, while the request is on
            // the line, rather than between a reply and the next request.
            status().Edit1->setText(progress + QString::number(n));
        },
        channel);
    if (result.end == TransferEnd::Failed) {
        failureEnding();
        return result.end;
    }
    status().Edit1->setText(QStringLiteral("Done"));
    status().hide();
    return result.end;
}

void FreqListCommands::keepBackup(BackupDirection direction) {
    const QString problem = KeepTransferBackup(program_, program_.table, direction);
    if (!problem.isEmpty() && program_.showMessage) program_.showMessage(problem + u'.');
}

void FreqListCommands::Uploadtodevice1Click() {
    if (program_.transferRunning) return;
    // The radio would store something else than the list says.
    if (const QStringList problems = ChannelsRadioWouldChange(program_.table);
        !problems.isEmpty()) {
        if (program_.showMessage) program_.showMessage(RefusalText(problems));
        return;
    }
    // With the radio's list known, only the channels that change go, once
    // the user has seen them.
    std::vector<bool> changed(ChannelCount, true);
    if (program_.radioTable) {
        const QList<ChannelChange> changes = ChangedChannels(*program_.radioTable, program_.table);
        if (changes.isEmpty()) {
            if (program_.showMessage)
                program_.showMessage(
                    QStringLiteral("The radio already holds this list. Nothing was sent."));
            return;
        }
        if (!dialogs_.confirmUpload(changes)) return;
        changed.assign(ChannelCount, false);
        for (const ChannelChange& c : changes)
            changed[static_cast<std::size_t>(c.channel - 1)] = true;
    }
    const TransferEnd end =
        transfer(QStringLiteral("Uploading channel "), MarkedIndexes(changed),
                 [this](int n) { return UploadChannel(program_.link, program_.table, n); });
    if (end != TransferEnd::Done) {
        // Partly written: what the radio holds is no longer known.
        program_.radioTable.reset();
        return;
    }
    program_.radioTable = program_.table;
    keepBackup(BackupDirection::Upload);
}

void FreqListCommands::Downloadfromdevice1Click() {
    if (program_.transferRunning) return;
    ChangeNotice notice(*this, QStringLiteral("Download from device"));
    if (!AskToSaveChanges()) return;
    const TransferEnd end =
        transfer(QStringLiteral("Downloading channel "),
                 MarkedIndexes(std::vector<bool>(ChannelCount, true)),
                 [this](int n) { return DownloadChannel(program_.link, program_.table, n); });
    if (end != TransferEnd::Done) return;
    program_.radioTable = program_.table;
    keepBackup(BackupDirection::Download);
}

} // namespace corbel
