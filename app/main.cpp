/*
 * Starts the graphical program: answers --help and --version without a display, then builds the
 * application, parses the command line into a Program, wires the message boxes and exception
 * reporting, creates the windows and runs the event loop. A command-line error ends it with exit
 * code 2.
 */
#include <cstdio>
#include <string_view>

#include <QTimer>

#include "app/errorreport.h"
#include "app/mainwindow.h"
#include "app/quitsignals.h"
#include "app/startup.h"
#include "app/startupprobe.h"
#include "core/errorreport.h"
#include "core/options.h"
#include "core/program.h"
#include "core/signals.h"

namespace {

const char* const Usage =
    "usage: corbel [--port COMn=DEVICE]... [--trace FILE] [FILE.dat|FILE.csv]\n"
    "  --port COM1=/dev/ttyUSB0   use DEVICE for port COMn during this run\n"
    "  --trace FILE               write every byte in and out to FILE\n"
    "  FILE.dat, FILE.csv         open this list (a CSV through the import preview)\n"
    "  --help                     this text\n"
    "  --version                  the program's version\n"
    "The radio operations without a display: corbel-cli --help.\n";

} // namespace

int main(int argc, char** argv) {
    // Before the application object: that needs a display, these do not.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("corbel " CORBEL_VERSION);
            return 0;
        }
    }
    // Quit signals are caught as soon as the application exists, so one arriving while the windows
    // are created is noticed below.
    corbel::CorbelApplication app(argc, argv);
    corbel::CatchQuitSignals();
    corbel::SetApplicationNames();

    corbel::Program program;
    const QStringList args = QCoreApplication::arguments();
    const QString error = corbel::ParseCommandLine(args, program);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "corbel: %s\n", qPrintable(error));
        return 2;
    }
    program.executablePath = QCoreApplication::applicationFilePath();
    program.executableDirectory = corbel::ExecutableDirectory(program.executablePath);
    corbel::InstallMessageBoxes(program);
    // From here, exceptions escaping event delivery are reported through ReportException with this
    // program.
    app.setProgram(&program);

    auto windows = corbel::CreateWindows(program);
    // A signal during a start-up message ends the program here.
    if (const int signal = corbel::QuitSignalled()) corbel::EndBySignal(signal);
    corbel::CloseOnQuitSignals(windows->mainWindow);
    windows->mainWindow->show();
    if (!program.openFile.isEmpty()) {
        // Once the window is up, so the preview and any error stand over it.
        corbel::TForm1* form1 = windows->mainWindow;
        // Wrapped in Guarded like the other connected handlers; the zero timeout runs it on the
        // first event-loop pass after show.
        QTimer::singleShot(0, form1, corbel::Guarded(program, [form1, &program] {
                               form1->OpenFileFromCommandLine(program.openFile);
                           }));
    }
    corbel::InstallStartupProbe(windows->mainWindow);
    const int rc = QApplication::exec();
    // The windows are destroyed before program, which they reference, and before app.
    windows.reset();
    return rc;
}
