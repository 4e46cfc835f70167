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

    TForm1* form1 = nullptr;
    TForm15& form15();
    TFreqEdit& freqEdit();
    TForm5& form5();
    TForm6& form6();
    TForm7& form7();
    TForm8& form8();
    TForm9& form9();
    TForm10& form10();
    TForm11& form11();
    TForm12& form12();
    TForm13& form13();
    TForm2& form2();
    FileDialogs& fileDialogs() { return *fileDialogs_; }
    FreqListCommands& freqCommands() { return *freqCommands_; }

  private:
    friend std::unique_ptr<Windows> CreateWindows(Program& program);
    template <typename Form> Form& built(Form*& form);

    Program& program_;
    TForm15* form15_ = nullptr;
    TFreqEdit* freqEdit_ = nullptr;
    TForm5* form5_ = nullptr;
    TForm6* form6_ = nullptr;
    TForm7* form7_ = nullptr;
    TForm8* form8_ = nullptr;
    TForm9* form9_ = nullptr;
    TForm10* form10_ = nullptr;
    TForm11* form11_ = nullptr;
    TForm12* form12_ = nullptr;
    TForm13* form13_ = nullptr;
    TForm2* form2_ = nullptr;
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
