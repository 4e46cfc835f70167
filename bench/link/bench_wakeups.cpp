// Thread wake-ups of the program per second while the transceiver sends a
// status broadcast (44 bytes, paced at 9600 baud) every second: the port's
// event thread, the main thread and the 20 ms link clock together. The
// simulator runs as a process of its own, so only the program is counted.
//
// Goal: without broadcasts at most 55 wake-ups a second (the 20 ms clock's
// 50 and a tenth more). The figure per broadcast follows how the line
// delivers its 44 bytes (the paced pseudo-terminal hands them over about
// one at a time), so it is shown, not judged.

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "core/program.h"

namespace {

constexpr double QuietGoal = 55;

long contextSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Runs the program side for `ms` against a simulator with the given
// broadcast period; returns the wake-ups per second.
double measure(const QString& sim, int broadcastMs, int ms, long* handOvers) {
    QProcess peer;
    peer.start(sim, {"--broadcast-ms", QString::number(broadcastMs)});
    if (!peer.waitForStarted(5000) || !peer.waitForReadyRead(5000)) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim));
        std::exit(2);
    }
    const QString port = QString::fromLatin1(peer.readLine()).trimmed().section(' ', 1);

    corbel::Program program;
    program.ConfigureComm1();
    long events = 0;
    program.comm.OnRxChar = [&](corbel::TCustomComm&, int count) {
        ++events;
        program.link.Comm1RxChar(count);
    };
    program.comm.setDeviceName(port.toStdString());
    program.comm.Open();
    program.link.setPortAvailable(true);
    QTimer timer2;
    timer2.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer2, &QTimer::timeout, [&] { program.link.Timer2Timer(); });
    timer2.start(20);

    // Settle, then count.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const long before = contextSwitches();
    events = 0;
    clock.restart();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.elapsed() / 1000.0;
    const long switches = contextSwitches() - before;
    *handOvers = events;

    program.comm.Close();
    peer.write("quit\n");
    if (!peer.waitForFinished(3000)) peer.kill();
    return switches / seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int ms = argc > 1 ? std::atoi(argv[1]) * 1000 : 10000;
    const QString sim =
        QDir(QCoreApplication::applicationDirPath()).filePath("../../sim/corbel-sim");

    long quietEvents = 0, busyEvents = 0;
    const double quiet = measure(sim, 0, ms, &quietEvents);
    const double busy = measure(sim, 1000, ms, &busyEvents);
    std::printf("no broadcasts:        %6.1f wake-ups/s (the 20 ms link clock alone is 50)\n",
                quiet);
    std::printf("a broadcast every 1 s: %6.1f wake-ups/s, %.1f received-character events/s\n", busy,
                busyEvents * 1000.0 / ms);
    std::printf("per broadcast:         %6.1f wake-ups\n", busy - quiet);
    std::printf("goal: at most %.0f wake-ups/s without broadcasts\n", QuietGoal);
    std::printf("KEY %.1f wake-ups/s quiet, %.1f per broadcast\n", quiet, busy - quiet);
    return quiet <= QuietGoal ? 0 : 1;
}
