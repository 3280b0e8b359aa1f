// The baseline of the start-up benchmarks: the least a Qt Widgets program does
// to show a window. Prints the same lines as the startup probe, once
// the window is shown and the event loop has nothing left to do. Given a
// width and a height, the window gets that size and stays open, as a
// program's window does, until the process is ended.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "resident_memory.h"

int main(int argc, char** argv) {
    const bool sized = argc == 3;
    const int width = sized ? std::atoi(argv[1]) : 0, height = sized ? std::atoi(argv[2]) : 0;
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Hello"), &window));
    if (sized) window.resize(width, height);
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::printf("shown\nidle %ld\n", batchtool::bench::resident_kib());
        std::fflush(stdout);
    });
    if (!sized) QTimer::singleShot(0, &window, [] { QCoreApplication::quit(); });
    const int rc = QApplication::exec();
    std::_Exit(rc);
}
