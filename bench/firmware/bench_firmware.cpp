// A full firmware update of the program's own image against the simulator
// on a pseudo-terminal paced at 9600 baud, through the real serial port
// object and event loop.
//
// Prints the wall time over the line time of every byte exchanged (10 bits
// a byte; the program waits for each page's CR before it sends the next,
// so both directions add up) and the CPU share of the program's threads
// (the in-process simulator's thread left out).

#include <cstdio>
#include <ctime>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/realline.h"
#include "core/program.h"
#include "firmware/updatedialog.h"

using namespace corbel;

namespace {

// Time of one LoadFirmwareImage from a file of the largest size read, with
// the container at its very end.
double loadMs(const QString& path, char fill) {
    QByteArray file(static_cast<qsizetype>(FirmwareReadBufferSize) - 13 - 2000, fill);
    if (fill == 0) {
        std::uint32_t x = 1;
        for (auto& c : file) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24) == 'H' ? 'h' : static_cast<char>(x >> 24);
        }
    }
    file +=
        QByteArray("H") + "TRSW" + QByteArray("\xD0\x07\0\0\0\0\0\0", 8) + QByteArray(2000, '\x5A');
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size()) return -1;
    f.close();
    FirmwareImage image(path);
    constexpr int Runs = 20;
    const double t0 = bench::seconds(CLOCK_MONOTONIC);
    for (int k = 0; k < Runs; ++k) {
        if (!image.LoadFirmwareImage()) return -1;
    }
    return (bench::seconds(CLOCK_MONOTONIC) - t0) * 1000.0 / Runs;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    QTemporaryDir dir;
    std::printf("LoadFirmwareImage, 4 MiB file, container at the end: %.2f ms; "
                "the same with every byte before it an 'H': %.2f ms\n",
                loadMs(dir.filePath("random"), 0), loadMs(dir.filePath("h"), 'H'));

    sim::HostConfig config;
    config.baud = argc > 1 ? std::atoi(argv[1]) : 9600;
    config.broadcastMs = 0;
    bench::RealLine line(config);
    sim::SimHost& host = line.host;
    Program& program = line.program;
    program.executablePath = QStringLiteral(CORBEL_PROGRAM_PATH);

    TForm11 form(program);
    // The sample image carries another application than the simulated unit.
    form.confirmOtherApplication = [](const QString&) { return true; };
    program.link.setBootloaderMode(true);
    form.show();
    host.powerOnBootloader();
    QElapsedTimer ready;
    ready.start();
    while (!form.Button1->isEnabled() && ready.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!form.Button1->isEnabled()) {
        std::printf("firmware update: the bootloader was not detected (%s)\n",
                    qPrintable(form.PM->toPlainText()));
        return 1;
    }

    const std::uint64_t bytes0 = line.bytesExchanged();
    const double wall0 = bench::seconds(CLOCK_MONOTONIC);
    const double cpu0 = line.programCpu();
    form.Button1Click();
    const double wall = bench::seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = line.programCpu() - cpu0;
    const std::uint64_t bytes = line.bytesExchanged() - bytes0;

    bool ok = form.PM->toPlainText().endsWith(QStringLiteral("Repeat programming if required."));
    std::uint64_t pages = 0;
    host.withCore([&](sim::SimCore& core) {
        pages = core.pagesWritten;
        for (std::size_t k = 0; k < TForm11::PageCount * TForm11::PageSize; ++k) {
            const std::uint8_t b = form.firmware.image[k];
            if (b != 0xFF && core.flash[0x1000 + k] != b) ok = false;
        }
    });
    program.link.setBootloaderMode(false);
    form.hide();

    const double lineTime = config.baud > 0 ? static_cast<double>(bytes) * 10.0 / config.baud : 0;
    std::printf("firmware update %d baud: %s, %llu pages, %llu bytes, line time %.3f s, "
                "wall %.3f s, ratio %.3f (goal: at most 1.05), CPU %.1f %%\n",
                config.baud, ok ? "flash holds the image" : "FAILED",
                static_cast<unsigned long long>(pages), static_cast<unsigned long long>(bytes),
                lineTime, wall, lineTime > 0 ? wall / lineTime : 0.0, 100.0 * cpu / wall);
    std::printf("KEY wall/line time %.3f\n", lineTime > 0 ? wall / lineTime : 0.0);
    return ok && (lineTime == 0 || wall / lineTime <= 1.05) ? 0 : 1;
}
