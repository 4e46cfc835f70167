#pragma once

// Service windows of the "&Technical" menu that are not built yet: each
// exists with its caption so the menu and the creation order are whole.

#include <QDialog>

namespace corbel {

struct Program;

class ServiceWindow : public QDialog {
    Q_OBJECT
  public:
    ServiceWindow(const char* objectName, const char* caption, QWidget* parent);
};

#define CORBEL_SERVICE_WINDOW(Name, Caption) /* NOLINT(bugprone-macro-parentheses) */              \
    class Name : public ServiceWindow {                                                            \
      public:                                                                                      \
        explicit Name(Program&, QWidget* parent = nullptr)                                         \
            : ServiceWindow(#Name, Caption, parent) {}                                             \
    };

CORBEL_SERVICE_WINDOW(TForm5, "RX Level scan")
CORBEL_SERVICE_WINDOW(TForm6, "CPU Frequency shift")
CORBEL_SERVICE_WINDOW(TForm7, "Voltage measurement calibration")
CORBEL_SERVICE_WINDOW(TForm8, "TX vs Frequency test")
CORBEL_SERVICE_WINDOW(TForm10, "COMM Tests")
CORBEL_SERVICE_WINDOW(TForm12, "Frequency calibration")
CORBEL_SERVICE_WINDOW(TForm13, "ADC values")
CORBEL_SERVICE_WINDOW(TForm2, "Screen capture")

#undef CORBEL_SERVICE_WINDOW

} // namespace corbel
