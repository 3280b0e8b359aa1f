#include "app/program.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QTimer>

namespace batchtool {
namespace {

class MainWindow final : public QMainWindow {
  public:
    void set_app(App* app) { app_ = app; }

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (app_ == nullptr) {
            QMainWindow::closeEvent(event);
            return;
        }
        event->ignore();  // on_closing destroys the window itself
        App* app = std::exchange(app_, nullptr);
        app->on_closing();
    }

  private:
    App* app_ = nullptr;
};

}  // namespace

int run_program(AppOptions options, const std::function<void(App&)>& started) {
    auto* window = new MainWindow;
    // Never deleted: worker threads may still use it when the event loop ends.
    auto* app = new App(window, std::move(options));
    window->set_app(app);
    window->show();
    if (started) QTimer::singleShot(0, app, [app, started] { started(*app); });
    return QApplication::exec();
}

}  // namespace batchtool
