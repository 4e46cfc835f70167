// The reference for the start-up benchmark: a bare main window with a menu
// bar and a label, and the program's start-up probe.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

#include "app/startupprobe.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Bare window");
    window.menuBar()->addMenu("&File")->addAction("E&xit", &window, &QMainWindow::close);
    window.setCentralWidget(new QLabel("A label"));
    window.resize(359, 179);
    window.show();
    corbel::InstallStartupProbe(&window);
    return QApplication::exec();
}
