#pragma once

// corbel-cli: the utility's radio operations without a display. Parsing,
// output and progress live here; the work is the core library's.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "link/transport.h"

namespace corbel {

struct Program;
class LinkClock;

namespace cli {

// Exit codes.
enum Exit : int {
    Done = 0,
    NoAnswer = 1,   // the radio did not answer, or refused
    BadInput = 2,   // bad arguments or a bad input file
    PortFailed = 3, // the port could not be opened
    Declined = 4,   // flash: the question was answered no
    Interrupted = 130,
};

struct Options {
    QString command;
    QStringList arguments;                      // after the command
    std::map<std::string, std::string> portMap; // --port COMn=DEVICE
    QString port;                               // COMn to use, empty: RADIO.INI's
    QString device;                             // --device: a device path
    QString trace;
    QString image;
    bool quiet = false;
    bool json = false;
    bool yes = false;
    bool verify = false;  // flash --verify
    bool replace = false; // upload: channels a file does not name go up empty
    int waitSeconds = -1; // -1: the command's default
    int firstChannel = 1; // upload, diff: where airport rows start
    QStringList airports; // upload, diff: only these airports' rows
    bool help = false;    // --help: the usage, of the command when one is named
    bool version = false; // --version
};

// Fills options from the command line; an error text, or empty. The
// command and its arguments are checked by CheckCommand.
QString ParseOptions(const QStringList& arguments, Options& options);

// A subcommand as `--help` shows it. A new command is one more row of
// Commands() and its function.
struct Command {
    const char* name;
    const char* argument; // "FILE", or nullptr: none
    const char* summary;  // its line in the usage (wrapped there)
    const char* details;  // more for `corbel-cli COMMAND --help`, or nullptr
    bool opensPort;       // takes --port, --device, --trace; the options
                          // it takes besides name it in the option table
};
const std::vector<Command>& Commands();
const Command* FindCommand(const QString& name);
// The whole program's usage, and one command's.
QString Usage();
QString CommandUsage(const Command& command);
// The command and its arguments; an error text ("download: FILE missing"),
// or empty.
QString CheckCommand(const Options& options);

// Prints an error and returns the exit code: "corbel-cli: TEXT" (or TEXT as
// it is when prefixed is false), with --json {"error": TEXT, "exit": CODE}.
int Fail(const Options& options, int code, const QString& text, bool prefixed = true);

// Prints to standard output / standard error at once (lines, no buffering
// surprises when mixed with the progress line).
void Out(const QString& line);
void Err(const QString& line);
// Tests: every line goes to `sink` instead (toError: what Err prints), and
// nothing is a terminal (no bar redrawn in place, no question asked).
// Empty: standard output and error again.
void SetOutputSink(std::function<void(bool toError, const QString& line)> sink);
// Standard input / standard error is a terminal.
bool InputIsTerminal();
bool ErrorIsTerminal();
// A line could not be written: the pipe it went to was closed.
bool OutputLost();

// Counts the bytes through the link both ways, for the progress rate.
class CountingTransport : public ITransport {
  public:
    explicit CountingTransport(ITransport& inner) : inner_(&inner) {}
    int Read(std::uint8_t* buffer, int count) override;
    int Write(const std::uint8_t* buffer, int count) override;
    void setInner(ITransport& inner) { inner_ = &inner; }
    std::uint64_t bytes = 0;

  private:
    ITransport* inner_;
};

// Ctrl-C (and SIGTERM) as an event of the event loop: a waiting pump wakes
// up and the handler of the moment runs on the main thread. SIGHUP keeps
// its default action (the run ends at once) except while the flash is
// written.
class Interrupts {
  public:
    Interrupts();
    ~Interrupts();
    int count = 0;
    int lastSignal = 0;
    std::function<void()> onInterrupt; // empty: nothing more than counting
};

// Channel n of 100, page k of 496: a bar redrawn in place on a terminal,
// otherwise a plain line at most once a second and at the end. Any line
// printed while the bar is open goes below it.
class Progress {
  public:
    Progress(bool enabled, const CountingTransport& counter);
    void start(const char* unit, int total);
    // Step `step` (1-based) is under way; `done` steps are complete.
    // `number`, when not 0, is what the step is called ("channel 9 (2 of 2)").
    void show(int step, int done, int number = 0);
    void finish(); // ends the bar's line
  private:
    QString text(int step, int number) const;
    bool enabled_;
    bool terminal_;
    const CountingTransport& counter_;
    const char* unit_ = "";
    int total_ = 0;
    std::uint64_t bytes0_ = 0;
    QElapsedTimer clock_;
    qint64 lastLine_ = -1;
    int lastStep_ = 0, lastDone_ = 0, lastNumber_ = 0;
    // The bytes and time at the last completed step: what a finished step
    // sent has crossed the line, what a step under way sent may still be
    // queued, so only these give a true rate.
    int doneAtSample_ = 0;
    std::uint64_t sampleBytes_ = 0;
    qint64 sampleMs_ = 0;
};

class Session;

// Tests: a radio in this process instead of the serial port. The link's
// transport is `transport`; whoever pumps the link ticks its clock and
// calls the session's tick() once a 20 ms period (tests/support/simloop.h).
struct TestLine {
    ITransport* transport = nullptr;
    std::function<void(Session&)> attached; // the session, once it is on the line
};

// The program on its port: Comm1 opened as the window program opens it,
// the 20 ms link clock ticking, the trace running if asked for.
class Session {
  public:
    Session(Program& program, const Options& options, TestLine* line = nullptr);
    ~Session();
    // Opens the port; an exit code other than Done on failure (reported).
    int open();
    QString portText() const; // "COM1 (/dev/ttyS0)" or the device

    Program& program;
    const Options& options;
    CountingTransport counter;
    Interrupts interrupts;
    Progress progress;
    // The line hung up (an unplugged adapter): the port is closed, and
    // onLost has ended the wait of the moment.
    bool lost = false;
    std::function<void()> onLost;
    // Reports the lost port; the exit code.
    int portLost() const;
    // The line hung up: lost, and the wait of the moment ends.
    void lineLost();

    // One 20 ms period of the link's clock, after the link's own tick and
    // the port watch: counted, and the session's timers on a test line. The
    // session's clock calls it, or on a test line whoever pumps the link.
    void tick();
    long ticks = 0; // since the port was opened; --wait counts these
    // Runs `timeout` on each timeout of `timer` (set up, not started) while
    // the returned handle lives: the timer runs at the port; on a test line
    // its period is counted in ticks instead (a 10 ms timer twice a tick).
    class Timer;
    std::unique_ptr<Timer> drive(QTimer* timer, std::function<void()> timeout);

  private:
    TestLine* line_;
    std::vector<Timer*> timers_; // on a test line
    std::unique_ptr<LinkClock> clock_;
};

class Session::Timer {
  public:
    Timer(Session& session, QTimer* timer, std::function<void()> timeout);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    // One tick of a test line: the periods that fall into its 20 ms.
    void tick();

  private:
    Session& session_;
    QTimer* timer_;
    std::function<void()> timeout_;
    QMetaObject::Connection connection_;
    int elapsed_ = 0;
};

// The command of a checked command line (ParseOptions, CheckCommand) on
// the program's port, or on a test line; its exit code.
int RunCommand(Program& program, const Options& options, TestLine* line = nullptr);

// The subcommands; each returns its exit code.
int Ports(Program& program, const Options& options);
int Status(Session& session);
int Download(Session& session, const QString& file);
int Upload(Session& session, const QString& file);
int Diff(Session& session, const QString& file);
// flash, or with compareOnly the read-only verify: the same wait for the
// bootloader, then pages written, or only read and compared.
int Flash(Session& session, bool compareOnly = false);
int Capture(Session& session, const QString& file);
int Scan(Session& session, const QString& file);
// The port's check list; 0 when the radio was heard and nothing stands in
// the way, 1 otherwise.
int Doctor(Program& program, const Options& options);

} // namespace cli
} // namespace corbel
