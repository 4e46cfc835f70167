#include "app/quitsignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

namespace corbel {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void CatchQuitSignals() {
    if (pipeFds[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void CloseOnQuitSignals(QWidget* mainWindow) {
    if (pipeFds[0] < 0) return;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow,
                     [window = QPointer<QWidget>(mainWindow)] {
                         char bytes[16];
                         while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
                         }
                         if (window) window->close();
                     });
}

} // namespace corbel
