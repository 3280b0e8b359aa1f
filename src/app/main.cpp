#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"

namespace {

// Routes the window manager's close request to the close sequence.
class MainWindow final : public QMainWindow {
public:
    void set_app(batchtool::App* app) { app_ = app; }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (app_ != nullptr) {
            event->ignore();  // on_closing destroys the window itself
            app_->on_closing();
            app_ = nullptr;
            return;
        }
        QMainWindow::closeEvent(event);
    }

private:
    batchtool::App* app_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // The program takes no arguments of its own; Qt gets none either.
    (void)argc;
    (void)argv;
    int qt_argc = 1;
    char name[] = "BatchGen";
    char* qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Veltaris Batch Tool"));
    QApplication::setDesktopFileName(QStringLiteral("veltaris-batch-tool"));

    auto* window = new MainWindow;
    // Lives as long as the process: worker threads may still use it when the
    // event loop ends.
    auto* app = new batchtool::App(window);
    window->set_app(app);
    window->show();
    const int rc = QApplication::exec();

    // Workers are never joined: end the process without running destructors
    // under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
