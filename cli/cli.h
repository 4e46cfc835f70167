#pragma once

// corbel-cli: the utility's radio operations without a display. Parsing,
// output and progress live here; the work is the core library's.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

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
};

// Fills options from the command line; an error text, or empty.
QString ParseOptions(const QStringList& arguments, Options& options);
extern const char* const Usage;

// Prints to standard output / standard error at once (lines, no buffering
// surprises when mixed with the progress line).
void Out(const QString& line);
void Err(const QString& line);
// A line could not be written: the pipe it went to was closed.
bool OutputLost();

// Counts the bytes through the link both ways, for the progress rate.
class CountingTransport : public ITransport {
  public:
    explicit CountingTransport(ITransport& inner) : inner_(inner) {}
    int Read(std::uint8_t* buffer, int count) override;
    int Write(const std::uint8_t* buffer, int count) override;
    std::uint64_t bytes = 0;

  private:
    ITransport& inner_;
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
// otherwise a plain line at most once a second and at the end.
class Progress {
  public:
    Progress(bool enabled, const CountingTransport& counter);
    void start(const char* unit, int total);
    // Step `step` (1-based) is under way; `done` steps are complete.
    void show(int step, int done);
    void finish(); // ends the bar's line
  private:
    QString text(int step, int done) const;
    bool enabled_;
    bool terminal_;
    const CountingTransport& counter_;
    const char* unit_ = "";
    int total_ = 0;
    std::uint64_t bytes0_ = 0;
    QElapsedTimer clock_;
    qint64 lastLine_ = -1;
    int lastStep_ = 0, lastDone_ = 0;
    bool open_ = false;
};

// The program on its port: Comm1 opened as the window program opens it,
// the 20 ms link clock ticking, the trace running if asked for.
class Session {
  public:
    Session(Program& program, const Options& options);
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

  private:
    std::unique_ptr<LinkClock> clock_;
};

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
