#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/program.h"

int main(int, char**) {
    // The program reads no command line: Qt gets none either.
    int qt_argc = 1;
    char name[] = "BatchGen";
    char* qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Veltaris Batch Tool"));
    QApplication::setDesktopFileName(QStringLiteral("local.veltaris.BatchTool"));

    const int rc = batchtool::run_program(batchtool::AppOptions{});

    // Worker threads are never joined: end the process without running
    // destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
