#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>

#include "core/portwatch.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace corbel {

struct Program;
class Windows;
class LinkClock;

// "Halvar Avionics VHF transceiver  interface", followed by " - " and the
// database file's name once there is a file or an unsaved change, and by
// "*" while the table has unsaved changes.
QString MainWindowCaption(const Program& program);

// The main window: owns the port's event wiring and the 20 ms link clock,
// shows whether the transceiver is online, and offers every command.
class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // Runs FormCreate: settings, frequency table, port.
    explicit TForm1(Program& program, QWidget* parent = nullptr);
    ~TForm1() override;
    void setWindows(Windows* windows);
    // Shows the file name and whether the table has unsaved changes.
    void updateCaption();

    QLabel* Label1;
    QLabel* Label2;
    // Says when the port was lost and is being waited for; empty otherwise.
    QLabel* PortStatus;
    QTimer* Timer2;
    QMenu* Setup1;
    QMenu* Frequencies1;
    QMenu* Technical1;
    QAction* Serialcommunicationsport1;
    QAction* Trace1; // checked while the protocol trace runs
    QAction* Edit1;
    QAction* New1;
    QAction* Open1;
    QAction* Save1;
    QAction* Saveas1;
    QAction* ImportCSV1;
    QAction* ExportCSV1;
    QAction* Restorefrombackup1;
    QAction* Uploadtodevice1;
    QAction* Downloadfromdevice1;
    QAction* Undo1;
    QAction* Redo1;
    QAction* ViewADCvalues1;
    QAction* TXpowervsfrequency1;
    QAction* RXlevelscan1;
    QAction* CPUfrequencyvsRXfrequencyshift1;
    QAction* Setvoltagemeasurementcalibration1;
    QAction* Setfrequencycalibration1;
    QAction* COMMTests1;
    QAction* Screencapture1;
    QAction* Updatedevicefirmware1;
    QAction* Updatesoftware1;
    QAction* Exit1;

    bool technicalMenuVisible() const;

    void FormCreate();
    // True: the close may go on. Asks about unsaved changes first.
    bool FormCloseQuery();
    void Timer2Timer(); // one tick of the link clock
    void Comm1RxChar(int count);

    void Serialcommunicationsport1Click();
    void Trace1Click();
    // Starts the protocol trace into path; false (with a message) if it cannot.
    bool startTrace(const QString& path);
    void stopTrace();
    // Asks for the trace file; tests answer instead. Empty: cancelled.
    std::function<QString()> chooseTraceFile;
    void Edit1Click();
    void New1Click();
    void Open1Click();
    void Save1Click();
    void Saveas1Click();
    void ImportCSV1Click();
    void ExportCSV1Click();
    void Restorefrombackup1Click();
    // `corbel FILE`: the list named on the command line.
    void OpenFileFromCommandLine(const QString& path);
    void Uploadtodevice1Click();
    void Downloadfromdevice1Click();
    void Undo1Click();
    void Redo1Click();
    // "&Undo <step>" and "&Redo <step>", enabled while there is one.
    void updateUndoItems();
    void ViewADCvalues1Click();
    void TXpowervsfrequency1Click();
    void RXlevelscan1Click();
    void CPUfrequencyvsRXfrequencyshift1Click();
    void Setvoltagemeasurementcalibration1Click();
    void Setfrequencycalibration1Click();
    void COMMTests1Click();
    void Screencapture1Click();
    void Updatedevicefirmware1Click();
    void Updatesoftware1Click();
    void Exit1Click();

    // A frequency list transfer started or ended: the menus are locked
    // while it runs, and the window closes once a transfer that a close
    // cancelled has ended.
    void transferRunningChanged(bool running);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenu();
    void fitMenuBar();
    void showFirmwareUpdate();
    // No transfer running: a window may be shown.
    bool idle() const;
    // What a tick's port watch saw.
    void portEvent(PortWatch::Event event);

    Program& program_;
    Windows* windows_ = nullptr;
    std::unique_ptr<LinkClock> clock_;
    bool closeAfterTransfer_ = false;
};

} // namespace corbel
