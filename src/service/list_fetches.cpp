#include "service/list_fetches.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/executor.h"
#include "common/text.h"

namespace batchtool {

// ---- FetchQueue ------------------------------------------------------------

std::uint64_t FetchQueue::ask(ServiceList list, std::string key) {
    const std::uint64_t number = ++asked_;
    std::erase_if(waiting_, [&](const Fetch& waiting) {
        const bool stale = waiting.list == list || waiting.key != key;
        if (stale) open_.erase(waiting.number);
        return stale;
    });
    waiting_.push_back({list, std::move(key), number});
    open_.insert(number);
    return number;
}

std::optional<FetchQueue::Fetch> FetchQueue::take() {
    if (waiting_.empty()) return std::nullopt;
    Fetch next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

std::vector<FetchQueue::Fetch> FetchQueue::take_all() {
    std::vector<Fetch> all(std::make_move_iterator(waiting_.begin()),
                           std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    return all;
}

void FetchQueue::applied(std::uint64_t number) { open_.erase(number); }

bool FetchQueue::settled_through(std::uint64_t number) const {
    return open_.empty() || *open_.begin() > number;
}

// ---- ListFetches -----------------------------------------------------------

namespace {

constexpr const char* THREAD_NAME = "list-fetch";

using Fetch = FetchQueue::Fetch;

// A fetch's whole outcome, and the voice map it brings, made off the UI thread.
struct Fetched {
    ListFetches::Outcome outcome;
    std::optional<VoiceIds> voices;
};

std::string what(ListFetches::List list) {
    return list == ListFetches::List::voices ? "voices" : "models";
}

Fetched failed(ListFetches::List list, const std::string& description) {
    return {{list, "Error fetching available " + what(list) + ": " + description, std::nullopt},
            std::nullopt};
}

Fetched run(const VoiceService& service, const Fetch& fetch) {
    const ListFetches::List list = fetch.list;
    if (fetch.key.empty())
        return {{list, "Please enter your API key.", std::nullopt}, std::nullopt};
    Fetched fetched{{list, "Available " + what(list) + " loaded successfully.", std::nullopt},
                    std::nullopt};
    if (list == ListFetches::List::models) {
        Result<std::vector<std::string>> models = service.fetch_models(fetch.key);
        if (!models) return failed(list, models.error());
        fetched.outcome.names = std::move(*models);
        return fetched;
    }
    Result<VoiceCatalogue> reply = service.fetch_voices(fetch.key);
    if (!reply) return failed(list, reply.error());
    fetched.outcome.names = std::move(reply->ordered_names);
    fetched.voices = std::move(reply->voices);
    return fetched;
}

}  // namespace

// Shared by the UI thread, which asks, and the one thread that sends: it
// holds nothing of the window, so that thread may be left behind.
struct ListFetches::Queue {
    const VoiceService service;
    std::mutex mutex;
    FetchQueue fetches;
    bool sending = false;  // a thread takes from `fetches` until nothing waits
    bool closed = false;   // stopped: nothing more is sent
};

ListFetches::ListFetches(VoiceService service, VoiceMap& voices, std::function<void(Outcome)> apply)
    : queue_(std::make_shared<Queue>(std::move(service))),
      voices_(voices),
      apply_(std::move(apply)),
      workers_(std::make_unique<Executor>(this)) {}

ListFetches::~ListFetches() { stop(); }

void ListFetches::stop() {
    stopped_ = true;
    const std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->fetches.take_all();
}

int ListFetches::out() const {
    const std::lock_guard lock(queue_->mutex);
    return static_cast<int>(queue_->fetches.open());
}

std::uint64_t ListFetches::asked() const {
    const std::lock_guard lock(queue_->mutex);
    return queue_->fetches.asked();
}

bool ListFetches::sending() const {
    const std::lock_guard lock(queue_->mutex);
    return queue_->sending;
}

void ListFetches::fetch(List list, const std::string& key) {
    if (stopped_) return;
    bool thread_running = false;
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->fetches.ask(list, std::string(trim(key)));
        thread_running = std::exchange(queue_->sending, true);
    }
    if (thread_running) {
        // The thread takes it in its turn. What it made stale may have been
        // all that an after() still waited for.
        run_due_afters();
        return;
    }
    // One thread sends the fetches in order and posts each outcome back as
    // it comes, so the outcomes arrive in the order sent. It keeps its
    // connection from one fetch to the next while more wait.
    const Status started = workers_->start(
        THREAD_NAME,
        [queue = queue_, back = workers_->way_back(), this] {
            for (;;) {
                std::optional<Fetch> next;
                {
                    const std::lock_guard lock(queue->mutex);
                    if (!queue->closed) next = queue->fetches.take();
                    if (!next) {
                        queue->sending = false;
                        return;
                    }
                }
                Fetched fetched = run(queue->service, *next);
                // Runs only while this object lives (the way back leads
                // nowhere after), so it may use it.
                back([this, number = next->number, fetched = std::move(fetched)]() mutable {
                    if (stopped_) return;
                    if (fetched.voices) voices_.replace(std::move(*fetched.voices));
                    hand_back(number, std::move(fetched.outcome));
                });
            }
        },
        Executor::Holds::nothing);
    if (started) return;
    // Every fetch waiting is one the thread would have sent: each fails in
    // its turn, after the outcomes already on their way back (one without a
    // key needed no thread, and says so as usual).
    std::vector<Fetch> unsent;
    {
        const std::lock_guard lock(queue_->mutex);
        unsent = queue_->fetches.take_all();
        queue_->sending = false;
    }
    for (const Fetch& fetch : unsent) {
        Outcome outcome = fetch.key.empty() ? run(queue_->service, fetch).outcome
                                            : failed(fetch.list, started.error()).outcome;
        workers_->post([this, number = fetch.number, outcome = std::move(outcome)]() mutable {
            hand_back(number, std::move(outcome));
        });
    }
}

void ListFetches::hand_back(std::uint64_t number, Outcome outcome) {
    if (stopped_) return;
    {
        const std::lock_guard lock(queue_->mutex);
        outcome.newest = queue_->fetches.newest(number);
        queue_->fetches.applied(number);
    }
    apply_(std::move(outcome));
    run_due_afters();
}

void ListFetches::run_due_afters() {
    while (!afters_.empty() && !stopped_) {
        {
            const std::lock_guard lock(queue_->mutex);
            if (!queue_->fetches.settled_through(afters_.front().first)) return;
        }
        const std::function<void()> then = std::move(afters_.front().second);
        afters_.erase(afters_.begin());
        then();
    }
}

void ListFetches::after(std::function<void()> then) {
    if (stopped_) return;
    std::uint64_t asked = 0;
    bool settled = false;
    {
        const std::lock_guard lock(queue_->mutex);
        asked = queue_->fetches.asked();
        settled = queue_->fetches.settled_through(asked);
    }
    if (settled) {
        then();
        return;
    }
    afters_.emplace_back(asked, std::move(then));
}

}  // namespace batchtool
