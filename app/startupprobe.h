#pragma once

// Start-up probe for the start-up benchmark (bench/startup): with
// CORBEL_STARTUP_PROBE set in the environment, the first time `window` is
// exposed the program prints "CORBEL_STARTUP_PROBE shown" and the peak
// resident memory so far, then leaves its event loop. Without the variable
// nothing is installed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace corbel {

class StartupProbe : public QObject {
  public:
    explicit StartupProbe(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!shown_ && event->type() == QEvent::Expose && window_->windowHandle() == watched &&
            window_->windowHandle()->isExposed()) {
            shown_ = true;
            // Once this expose has been handled, that is drawn.
            QTimer::singleShot(0, this, [] {
                std::printf("CORBEL_STARTUP_PROBE shown, peak %ld KiB\n", peakKiB());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

  private:
    static long peakKiB() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        }
        return -1;
    }

    QWidget* window_;
    bool shown_ = false;
};

inline void InstallStartupProbe(QWidget* window) {
    if (qEnvironmentVariableIsEmpty("CORBEL_STARTUP_PROBE")) return;
    QCoreApplication::instance()->installEventFilter(new StartupProbe(window));
}

} // namespace corbel
