#include "app/settings/key_store_calls.h"

#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/settings/key_store.h"
#include "common/executor.h"

namespace batchtool {

namespace {

constexpr const char* THREAD_NAME = "key-store";

}  // namespace

KeyStoreCalls::KeyStoreCalls(std::shared_ptr<KeyStore> store)
    : store_(std::move(store)), workers_(std::make_unique<Executor>(this)) {}

KeyStoreCalls::~KeyStoreCalls() = default;

template <class T>
void KeyStoreCalls::start(std::function<T()> call, std::function<void(T)> done,
                          std::function<void(T)> late) {
    // Whichever comes first, the answer or the time limit, is handed on; an
    // answer after the limit goes to `late`, if there is one. Both run on the
    // UI thread.
    struct Outcome {
        std::function<void(T)> done, late;
        bool handed = false;
        void hand(T value) {
            if (std::exchange(handed, true)) return;
            done(std::move(value));
        }
        void answer(T value) {
            if (!handed) {
                hand(std::move(value));
            } else if (late) {
                late(std::move(value));
            }
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->done = std::move(done);
    outcome->late = std::move(late);
    const std::chrono::milliseconds limit = store_->time_limit();
    QTimer::singleShot(limit, this,
                       [outcome, limit] { outcome->hand(failure(no_answer_description(limit))); });
    // The call holds the store and the way back, never this object, so it may
    // be left behind. What it hands back runs only while this object lives
    // (the way back leads nowhere after), so it may count the call as in.
    ++calls_out_;
    const Status started = workers_->start(
        THREAD_NAME,
        [this, back = workers_->way_back(), call = std::move(call), outcome]() mutable {
            T value = call();
            back([this, outcome, value = std::move(value)]() mutable {
                --calls_out_;
                outcome->answer(std::move(value));
            });
        },
        Executor::Holds::nothing);
    if (!started) {
        --calls_out_;
        QTimer::singleShot(0, this, [outcome, why = started.error()] {
            outcome->hand(failure("credential store: " + why));
        });
    }
}

void KeyStoreCalls::load(std::function<void(Result<std::string>)> done,
                         std::function<void(Result<std::string>)> late) {
    start<Result<std::string>>([store = store_] { return store->load(); }, std::move(done),
                               std::move(late));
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
    auto answer = std::make_shared<Answer>();
    const Status started = workers_->start(
        THREAD_NAME,
        [store = store_, key, answer] {
            Status status = store->save(key);
            {
                const std::lock_guard lock(answer->mutex);
                answer->status = std::move(status);
            }
            answer->arrived.notify_all();
        },
        Executor::Holds::nothing);
    if (!started) return failure("credential store: " + started.error());
    const std::chrono::milliseconds limit = store_->time_limit();
    std::unique_lock lock(answer->mutex);
    if (!answer->arrived.wait_for(lock, limit, [&] { return answer->status.has_value(); }))
        return failure(no_answer_description(limit));
    return *answer->status;
}

}  // namespace batchtool
