#include "app/window_events.h"

#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace batchtool {
namespace {

// Owned by its owner, whose destruction cancels it (Qt drops the event filter
// of a destroyed object).
class AfterFirstShow final : public QObject {
  public:
    AfterFirstShow(QWidget* window, QObject* owner, std::function<void()> then)
        : QObject(owner), window_(window), then_(std::move(then)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == window_) {
            window_->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                then_();
                deleteLater();
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    std::function<void()> then_;
};

// Owned by the list.
class RowActivation final : public QObject {
  public:
    RowActivation(QListWidget* list, std::function<void()> action)
        : QObject(list), list_(list), viewport_(list->viewport()), action_(std::move(action)) {
        list->installEventFilter(this);
        viewport_->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport kept at the start: while the list is being
        // destroyed its viewport's events still arrive here, and the list can
        // no longer be asked for it.
        if (watched == viewport_ && event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Queued: the list handles the click first, and the question box
            // does not open inside the list's own event handling.
            QMetaObject::invokeMethod(this, action_, Qt::QueuedConnection);
        } else if (watched == list_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Queued as the double-click is: the question never opens
                // inside this filter, in the middle of the key's delivery.
                QMetaObject::invokeMethod(this, action_, Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }

  private:
    QListWidget* list_;
    QWidget* viewport_;
    std::function<void()> action_;
};

}  // namespace

void after_first_show(QWidget* window, QObject* owner, std::function<void()> then) {
    new AfterFirstShow(window, owner, std::move(then));
}

void on_row_activation(QListWidget* list, std::function<void()> action) {
    new RowActivation(list, std::move(action));
}

}  // namespace batchtool
