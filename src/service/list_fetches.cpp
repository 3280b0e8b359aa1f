#include "service/list_fetches.h"

#include <deque>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "common/workers.h"

namespace batchtool {

namespace {

constexpr const char* THREAD_NAME = "list-fetch";

struct Request {
    ListFetches::List list;
    std::string key;  // trimmed
};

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

Fetched run(const VoiceService& service, const Request& request) {
    const ListFetches::List list = request.list;
    if (request.key.empty()) return {{list, "Please enter your API key.", std::nullopt}, std::nullopt};
    Fetched fetched{{list, "Available " + what(list) + " loaded successfully.", std::nullopt},
                    std::nullopt};
    if (list == ListFetches::List::models) {
        Result<std::vector<std::string>> models = service.fetch_models(request.key);
        if (!models) return failed(list, models.error());
        fetched.outcome.names = std::move(*models);
        return fetched;
    }
    Result<VoiceCatalogue> reply = service.fetch_voices(request.key);
    if (!reply) return failed(list, reply.error());
    fetched.outcome.names = std::move(reply->ordered_names);
    fetched.voices = std::move(reply->voices);
    return fetched;
}

}  // namespace

// Shared by the UI thread, which queues, and the one thread that sends: it
// holds nothing of the window, so that thread may be left behind.
struct ListFetches::Queue {
    const VoiceService service;
    std::mutex mutex;
    std::deque<Request> waiting;
    bool sending = false;  // a thread takes from `waiting` until it is empty
    bool closed = false;   // stopped: nothing more is sent
};

ListFetches::ListFetches(VoiceService service, VoiceMap& voices, std::function<void(Outcome)> apply)
    : queue_(std::make_shared<Queue>(std::move(service))),
      voices_(voices),
      apply_(std::move(apply)),
      workers_(std::make_unique<Workers>(this)) {}

ListFetches::~ListFetches() { stop(); }

void ListFetches::stop() {
    stopped_ = true;
    const std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->waiting.clear();
}

bool ListFetches::sending() const {
    const std::lock_guard lock(queue_->mutex);
    return queue_->sending;
}

void ListFetches::fetch(List list, const std::string& key) {
    if (stopped_) return;
    ++asked_;
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->waiting.push_back({list, std::string(trim(key))});
        if (std::exchange(queue_->sending, true)) return;  // the thread takes it in its turn
    }
    // One thread sends the queue in order and posts each outcome back as it
    // comes, so the outcomes arrive in the order they were asked for. It
    // keeps its connection from one fetch to the next while there are more.
    const Status started = workers_->start(
        THREAD_NAME,
        [queue = queue_, back = workers_->way_back(), this] {
            for (;;) {
                Request next;
                {
                    const std::lock_guard lock(queue->mutex);
                    if (queue->closed || queue->waiting.empty()) {
                        queue->sending = false;
                        return;
                    }
                    next = std::move(queue->waiting.front());
                    queue->waiting.pop_front();
                }
                Fetched fetched = run(queue->service, next);
                // Runs only while this object lives (the way back leads
                // nowhere after), so it may use it.
                back([this, fetched = std::move(fetched)]() mutable {
                    if (stopped_) return;
                    if (fetched.voices) voices_.replace(std::move(*fetched.voices));
                    hand_back(std::move(fetched.outcome));
                });
            }
        },
        Workers::Holds::nothing);
    if (started) return;
    // Every fetch queued is one the thread would have sent: each fails in its
    // turn, after the outcomes already on their way back (one without a key
    // needed no thread, and says so as usual).
    std::deque<Request> unsent;
    {
        const std::lock_guard lock(queue_->mutex);
        unsent.swap(queue_->waiting);
        queue_->sending = false;
    }
    for (const Request& request : unsent) {
        Outcome outcome = request.key.empty() ? run(queue_->service, request).outcome
                                              : failed(request.list, started.error()).outcome;
        workers_->post([this, outcome = std::move(outcome)]() mutable {
            hand_back(std::move(outcome));
        });
    }
}

void ListFetches::hand_back(Outcome outcome) {
    if (stopped_) return;
    ++applied_;
    apply_(std::move(outcome));
    while (!afters_.empty() && afters_.front().first <= applied_) {
        const std::function<void()> then = std::move(afters_.front().second);
        afters_.erase(afters_.begin());
        then();
    }
}

void ListFetches::after(std::function<void()> then) {
    if (stopped_) return;
    if (applied_ == asked_) {
        then();
        return;
    }
    afters_.emplace_back(asked_, std::move(then));
}

}  // namespace batchtool
