#include "settings/key_store_calls.h"

#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/executor.h"
#include "settings/key_store.h"

namespace batchtool {

namespace {

constexpr const char* THREAD_NAME = "key-store";

// One store call's answer, shared by the call and whoever waits for it.
template <class T>
struct Pending {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<T> answer;

    void arrive(T value) {
        {
            const std::lock_guard lock(mutex);
            answer = std::move(value);
        }
        arrived.notify_all();
    }
};

// The store's time limit, kept here only: the answer if it comes within the
// limit, else nothing. A call that passes the limit is then told to give up
// (give_up_calls()), as far as the store can end it, by whoever waited, once
// the failure has been handed on: cancelling a call that hangs in the store's
// library may itself wait on it. The call is left to the executor, which lets
// it go at the end; its late answer goes to whoever still listens.
template <class T>
std::optional<T> answer_within_limit(KeyStore& store, Pending<T>& pending) {
    std::unique_lock lock(pending.mutex);
    if (pending.arrived.wait_for(lock, store.time_limit(),
                                 [&] { return pending.answer.has_value(); }))
        return pending.answer;
    return std::nullopt;
}

std::string no_answer(const KeyStore& store) { return no_answer_description(store.time_limit()); }

}  // namespace

KeyStoreCalls::KeyStoreCalls(std::shared_ptr<KeyStore> store)
    : store_(std::move(store)), workers_(std::make_unique<Executor>(this)) {}

KeyStoreCalls::~KeyStoreCalls() = default;

template <class T>
void KeyStoreCalls::start(std::function<T()> call, std::function<void(T)> done,
                          std::function<void(T)> late) {
    // Whichever comes first, the answer or the limit, is handed on; an answer
    // after the limit goes to `late`, if there is one. Both run on the UI
    // thread.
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
    auto pending = std::make_shared<Pending<T>>();
    // The call and the wait for it hold the store and the way back, never
    // this object, so they may be left behind. What they hand back runs only
    // while this object lives (the way back leads nowhere after), so the
    // call may count itself as in.
    ++calls_out_;
    const Status started = workers_->start(
        THREAD_NAME,
        [this, back = workers_->way_back(), call = std::move(call), pending, outcome]() mutable {
            T value = call();
            pending->arrive(value);
            back([this, outcome, value = std::move(value)]() mutable {
                --calls_out_;
                outcome->answer(std::move(value));
            });
        },
        Executor::Holds::nothing);
    Status waiting = started;
    if (started) {
        waiting = workers_->start(
            "key-store-wait",
            [store = store_, back = workers_->way_back(), pending, outcome] {
                // An answer in time is handed on by the call itself.
                if (answer_within_limit(*store, *pending)) return;
                back([outcome, why = no_answer(*store)] { outcome->hand(failure(why)); });
                store->give_up_calls();
            },
            Executor::Holds::nothing);
    } else {
        --calls_out_;
    }
    if (!waiting) {
        QTimer::singleShot(0, this, [outcome, why = waiting.error()] {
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
    start<Status>([store = store_, key = std::move(key)] { return store->save(key); },
                  std::move(done));
}

template <class T>
T KeyStoreCalls::call_and_wait(std::function<T()> call) const {
    auto pending = std::make_shared<Pending<T>>();
    const Status started = workers_->start(
        THREAD_NAME, [call = std::move(call), pending] { pending->arrive(call()); },
        Executor::Holds::nothing);
    if (!started) return failure("credential store: " + started.error());
    if (std::optional<T> answer = answer_within_limit(*store_, *pending)) return *answer;
    store_->give_up_calls();
    return failure(no_answer(*store_));
}

Status KeyStoreCalls::save_and_wait(const std::string& key) const {
    return call_and_wait<Status>([store = store_, key] { return store->save(key); });
}

Result<std::string> KeyStoreCalls::load_and_wait() const {
    return call_and_wait<Result<std::string>>([store = store_] { return store->load(); });
}

}  // namespace batchtool
