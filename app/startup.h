#pragma once

#include <memory>

#include <QString>

namespace corbel {

struct Program;
class TForm1;
class TForm15;
class TFreqEdit;
class TForm5;
class TForm6;
class TForm7;
class TForm8;
class TForm9;
class TForm10;
class TForm11;
class TForm12;
class TForm13;
class TForm2;
class FileDialogs;
class FreqListCommands;

// Every window of the program. The main window is built at start, every
// other window the first time it is asked for: a start pays only for what
// it shows. The main window owns the others (they are its children).
class Windows {
  public:
    explicit Windows(Program& program);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    TForm1* mainWindow = nullptr;
    TForm15& portSetup();
    TFreqEdit& freqEdit();
    TForm5& rxLevelScan();
    TForm6& cpuShift();
    TForm7& voltageCalibration();
    TForm8& txTest();
    TForm9& transferStatus();
    TForm10& commTests();
    TForm11& firmwareUpdate();
    TForm12& frequencyCalibration();
    TForm13& adcValues();
    TForm2& screenCapture();
    FileDialogs& fileDialogs() { return *fileDialogs_; }
    FreqListCommands& freqCommands() { return *freqCommands_; }

  private:
    friend std::unique_ptr<Windows> CreateWindows(Program& program);
    template <typename Form> Form& built(Form*& form);

    Program& program_;
    TForm15* portSetup_ = nullptr;
    TFreqEdit* freqEdit_ = nullptr;
    TForm5* rxLevelScan_ = nullptr;
    TForm6* cpuShift_ = nullptr;
    TForm7* voltageCalibration_ = nullptr;
    TForm8* txTest_ = nullptr;
    TForm9* transferStatus_ = nullptr;
    TForm10* commTests_ = nullptr;
    TForm11* firmwareUpdate_ = nullptr;
    TForm12* frequencyCalibration_ = nullptr;
    TForm13* adcValues_ = nullptr;
    TForm2* screenCapture_ = nullptr;
    std::unique_ptr<FileDialogs> fileDialogs_;
    std::unique_ptr<FreqListCommands> freqCommands_;
};

// Builds the main window (which runs its start-up: settings, table, port).
std::unique_ptr<Windows> CreateWindows(Program& program);

// The application's name, which titles its messages and on X11 is the class
// of its windows (the desktop entry's StartupWMClass names it, so that docks
// group them), and its desktop entry, the application id on Wayland.
void SetApplicationNames();
inline const char* const DesktopEntryName = "corbel";

} // namespace corbel
