#pragma once

// Signals as events of the event loop. The handler the kernel calls only
// writes the signal's number into a socket pair (async-signal-safe); the
// main thread reads it through a QSocketNotifier and runs the program's
// handler there, so a pump that waits wakes up at once.
//
// SIGXFSZ is ignored for good: a file-size limit makes a write fail with
// EFBIG, which the writer reports, instead of killing the program.

#include <functional>
#include <initializer_list>

namespace corbel {

// Catches the given signals from now on (SIGINT, SIGTERM, SIGHUP) and
// ignores SIGXFSZ. Needs the application object: call right after it is
// made. A signal that is not caught keeps its default action.
void CatchSignals(std::initializer_list<int> which);
// Back to the default action for these.
void ReleaseSignals(std::initializer_list<int> which);
// The main thread's handler of a caught signal.
void SetSignalHandler(std::function<void(int signal)> handler);
// True while a SignalHold lives.
bool SignalsHeld();
// Runs the program's handler for the signal now, as if it had just come
// (one that was held).
void DeliverSignal(int signal);
// Ends the program the way the signal's default action does.
[[noreturn]] void EndBySignal(int signal);

// While one lives, nothing may end the program half-way: SIGPIPE is
// ignored (a write to a closed pipe fails with EPIPE instead), and SIGHUP,
// SIGINT and SIGTERM are caught (unless ignored already, as under nohup)
// and go to `during` instead of the program's handler. The signals caught before the hold began are
// dispatched first, to the program's handler. When it ends, every setting is restored and signals
// that arrived meanwhile have gone to `during`.
class SignalHold {
  public:
    explicit SignalHold(std::function<void(int signal)> during);
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

} // namespace corbel
