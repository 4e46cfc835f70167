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

// Every window of the program, created once in this order by CreateWindows.
// The main window owns the others (they are its children).
struct Windows {
    Windows();
    ~Windows();
    TForm1* form1 = nullptr;
    TForm15* form15 = nullptr;
    TFreqEdit* freqEdit = nullptr;
    TForm5* form5 = nullptr;
    TForm6* form6 = nullptr;
    TForm7* form7 = nullptr;
    TForm8* form8 = nullptr;
    TForm9* form9 = nullptr;
    TForm10* form10 = nullptr;
    TForm11* form11 = nullptr;
    TForm12* form12 = nullptr;
    TForm13* form13 = nullptr;
    TForm2* form2 = nullptr;
    std::unique_ptr<FileDialogs> fileDialogs;
    std::unique_ptr<FreqListCommands> freqCommands;
};

std::unique_ptr<Windows> CreateWindows(Program& program);

// The application's name, which titles its messages and on X11 is the class
// of its windows (the desktop entry's StartupWMClass names it, so that docks
// group them), and its desktop entry, the application id on Wayland.
void SetApplicationNames();
inline const char* const DesktopEntryName = "corbel";

} // namespace corbel
