// The baseline of the start-up benchmark: the least a Qt Widgets program does
// to show a window. Prints the same lines as the startup probe, once
// the window is shown and the event loop has nothing left to do.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "resident_memory.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Hello"), &window));
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::printf("shown\nidle %ld\n", batchtool::bench::resident_kib());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    const int rc = QApplication::exec();
    std::_Exit(rc);
}
