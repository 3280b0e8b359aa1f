// Stands in for BatchGen.exe in the installer test where the Windows build
// has no program yet: a Qt Widgets window with the program's title that makes
// the Recordings folder in its working folder at start, as the program does.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDir().mkdir(QStringLiteral("Recordings"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Veltaris' Batch Tool V2.0"));
    window.setCentralWidget(new QLabel(QStringLiteral("Working folder: ") + QDir::currentPath()));
    window.show();
    return application.exec();
}
