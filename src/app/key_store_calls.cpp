#include "app/key_store_calls.h"

#include <QMetaObject>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "app/settings/key_store.h"

namespace batchtool {

// Where a call's thread hands its outcome: the UI thread's object while it
// lives, nowhere after. Posting happens under the lock, so the object cannot
// go away between the check and the post; Qt drops what was posted to an
// object when the object is destroyed.
struct KeyStoreCalls::Gate {
    std::mutex mutex;
    QObject* target = nullptr;

    void post(std::function<void()> work) {
        const std::lock_guard lock(mutex);
        if (target != nullptr)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }
    void close() {
        const std::lock_guard lock(mutex);
        target = nullptr;
    }
};

namespace {

// Starts `work` on a detached thread of its own; false when no thread could
// be had.
bool start_thread(std::function<void()> work) {
    try {
        std::thread([work = std::move(work)] {
            pthread_setname_np(pthread_self(), "key-store");
            work();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

const char* const NO_THREAD = "credential store: no thread could be started for the call";

}  // namespace

KeyStoreCalls::KeyStoreCalls(std::shared_ptr<KeyStore> store)
    : store_(std::move(store)), gate_(std::make_shared<Gate>()) {
    gate_->target = this;
}

KeyStoreCalls::~KeyStoreCalls() {
    gate_->close();
}

template <class T>
void KeyStoreCalls::start(std::function<T()> call, std::function<void(T)> done) {
    // Whichever comes first, the answer or the time limit, is handed on; the
    // other is dropped. Both run on the UI thread.
    struct Outcome {
        std::function<void(T)> done;
        bool handed = false;
        void hand(T value) {
            if (std::exchange(handed, true)) return;
            done(std::move(value));
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->done = std::move(done);
    const std::chrono::milliseconds limit = store_->time_limit();
    QTimer::singleShot(limit, this,
                       [outcome, limit] { outcome->hand(failure(no_answer_description(limit))); });
    ++calls_out_;
    const bool started = start_thread([this, gate = gate_, call = std::move(call), outcome]() mutable {
        T value = call();
        // Runs only while this object lives (the gate drops it otherwise).
        gate->post([this, outcome, value = std::move(value)]() mutable {
            --calls_out_;
            outcome->hand(std::move(value));
        });
    });
    if (!started) {
        --calls_out_;
        QTimer::singleShot(0, this, [outcome] { outcome->hand(failure(NO_THREAD)); });
    }
}

void KeyStoreCalls::load(std::function<void(Result<std::string>)> done) {
    start<Result<std::string>>([store = store_] { return store->load(); }, std::move(done));
}

void KeyStoreCalls::save(std::string key, std::function<void(Status)> done) {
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
    const bool started = start_thread([store = store_, key, answer] {
        Status status = store->save(key);
        {
            const std::lock_guard lock(answer->mutex);
            answer->status = std::move(status);
        }
        answer->arrived.notify_all();
    });
    if (!started) return failure(NO_THREAD);
    const std::chrono::milliseconds limit = store_->time_limit();
    std::unique_lock lock(answer->mutex);
    if (!answer->arrived.wait_for(lock, limit, [&] { return answer->status.has_value(); }))
        return failure(no_answer_description(limit));
    return *answer->status;
}

}  // namespace batchtool
