#include "core/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace corbel {

namespace {

int fds[2] = {-1, -1};
std::function<void(int)> programHandler;
std::function<void(int)> holdHandler;
bool holding = false;
constexpr int HeldSignals[] = {SIGPIPE, SIGHUP, SIGINT, SIGTERM};
struct sigaction savedActions[std::size(HeldSignals)];

extern "C" void onSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(fds[1], &byte, 1);
    errno = saved;
}

void dispatch(int signal) {
    if (holding) {
        if (holdHandler) holdHandler(signal);
    } else if (programHandler) {
        programHandler(signal);
    }
}

// Runs the handler for every signal that has arrived.
void drain() {
    if (fds[0] < 0) return;
    unsigned char bytes[32];
    ssize_t n;
    while ((n = ::read(fds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) dispatch(bytes[i]);
    }
}

bool ready() {
    if (fds[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return false;
    ::signal(SIGXFSZ, SIG_IGN);
    // Owned by the application object, so it outlives every wait.
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read);
    notifier->setParent(QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { drain(); });
    return true;
}

void catchSignal(int signal) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read of a terminal (a question on stdin)
    // must return on Ctrl-C.
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void CatchSignals(std::initializer_list<int> which) {
    if (!ready()) return;
    for (const int s : which) catchSignal(s);
}

void ReleaseSignals(std::initializer_list<int> which) {
    for (const int s : which) ::signal(s, SIG_DFL);
}

void SetSignalHandler(std::function<void(int signal)> handler) {
    programHandler = std::move(handler);
}

bool SignalsHeld() {
    return holding;
}

void DeliverSignal(int signal) {
    if (programHandler) programHandler(signal);
}

void EndBySignal(int signal) {
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

SignalHold::SignalHold(std::function<void(int signal)> during) {
    if (!ready()) return;
    drain(); // what came before the hold is handled as ever
    for (std::size_t i = 0; i < std::size(HeldSignals); ++i)
        ::sigaction(HeldSignals[i], nullptr, &savedActions[i]);
    ::signal(SIGPIPE, SIG_IGN);
    // One ignored from the start (nohup) stays ignored.
    for (std::size_t i = 1; i < std::size(HeldSignals); ++i) {
        if (savedActions[i].sa_handler != SIG_IGN) catchSignal(HeldSignals[i]);
    }
    holdHandler = std::move(during);
    holding = true;
}

SignalHold::~SignalHold() {
    if (!holding) return;
    drain();
    for (std::size_t i = 0; i < std::size(HeldSignals); ++i)
        ::sigaction(HeldSignals[i], &savedActions[i], nullptr);
    // One that came while the settings were put back.
    drain();
    holding = false;
    holdHandler = {};
}

} // namespace corbel
