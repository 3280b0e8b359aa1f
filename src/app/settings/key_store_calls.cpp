/*
 * Turns the blocking calls of a KeyStore into answers that arrive by callback or after a bounded
 * wait. load() and save() wrap the store call and pass it to start(), where a worker thread and a
 * single-shot timer compete for one shared Outcome. save_and_wait() blocks its caller on a
 * condition variable instead. Each thread's closure has its own shared_ptr to the store, which
 * keeps the store alive for an abandoned call.
 */
#include "app/settings/key_store_calls.h"

#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/settings/key_store.h"
#include "common/workers.h"

namespace batchtool {

namespace {

constexpr const char* THREAD_NAME = "key-store";

}  // namespace

KeyStoreCalls::KeyStoreCalls(std::shared_ptr<KeyStore> store)
    : store_(std::move(store)), workers_(std::make_unique<Workers>(this)) {}

KeyStoreCalls::~KeyStoreCalls() = default;

template <class T>
void KeyStoreCalls::start(std::function<T()> call, std::function<void(T)> done) {
    // Whichever comes first, the answer or the time limit, is handed on; the
    // other is dropped. Both run on the UI thread.
    struct Outcome {
        std::function<void(T)> done;
        bool handed = false;
        void hand(T value) {
            // No lock is needed, as hand() runs on one thread. With a 10 s limit, an answer at 12
            // s finds the flag set and is dropped.
            if (std::exchange(handed, true)) return;
            done(std::move(value));
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->done = std::move(done);
    const std::chrono::milliseconds limit = store_->time_limit();
    QTimer::singleShot(limit, this,
                       [outcome, limit] { outcome->hand(failure(no_answer_description(limit))); });
    // The call holds the store and the way back, never this object, so it may
    // be left behind.
    const Status started = workers_->start(
        THREAD_NAME,
        [back = workers_->way_back(), call = std::move(call), outcome]() mutable {
            T value = call();
            back(
                [outcome, value = std::move(value)]() mutable { outcome->hand(std::move(value)); });
        },
        Workers::Holds::nothing);
    if (!started) {
        // The zero delay keeps `done` from running inside load() or save(), before they return.
        QTimer::singleShot(0, this, [outcome, why = started.error()] {
            outcome->hand(failure("credential store: " + why));
        });
    }
}

void KeyStoreCalls::load(std::function<void(Result<std::string>)> done) {
    start<Result<std::string>>([store = store_] { return store->load(); }, std::move(done));
}

void KeyStoreCalls::save(std::string key, std::function<void(Status)> done) {
    // The closure owns the key, because the store receives only a view of it.
    start<Status>([store = store_, key = std::move(key)] { return store->save(key); },
                  std::move(done));
}

Status KeyStoreCalls::save_and_wait(const std::string& key) const {
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<Status> status;
    };
    // Shared, since a late call still writes here after this function has returned.
    auto answer = std::make_shared<Answer>();
    const Status started = workers_->start(
        THREAD_NAME,
        [store = store_, key, answer] {
            // Runs before locking: wait_for must retake the mutex to return, so holding it here
            // would stretch the wait past the limit.
            Status status = store->save(key);
            {
                const std::lock_guard lock(answer->mutex);
                answer->status = std::move(status);
            }
            answer->arrived.notify_all();
        },
        Workers::Holds::nothing);
    if (!started) return failure("credential store: " + started.error());
    const std::chrono::milliseconds limit = store_->time_limit();
    std::unique_lock lock(answer->mutex);
    // The predicate catches an answer that came before the wait began, and ignores spurious
    // wakeups.
    if (!answer->arrived.wait_for(lock, limit, [&] { return answer->status.has_value(); }))
        return failure(no_answer_description(limit));
    return *answer->status;
}

}  // namespace batchtool
