#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <functional>
#include <future>
#include <type_traits>

namespace batchtool {

// Hands units of UI work to the thread that owns `target` (the UI thread).
// Units run one at a time, in the order they were posted, between events.
class Poster final {
public:
    explicit Poster(QObject* target) : target_(target) {}

    bool on_target_thread() const { return QThread::currentThread() == target_->thread(); }

    void post(std::function<void()> work) const {
        QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
    }

    // Runs `work` on the UI thread and waits for its answer. Called on the UI
    // thread itself it runs at once, since waiting there could never end.
    template <class F>
    auto post_and_wait(F work) const -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (on_target_thread()) return work();
        auto promise = std::make_shared<std::promise<R>>();
        auto answer = promise->get_future();
        post([promise, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<R>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        });
        return answer.get();
    }

private:
    QObject* target_;
};

}  // namespace batchtool
