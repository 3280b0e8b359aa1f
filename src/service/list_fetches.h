#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/catalogue.h"
#include "service/voice_service.h"

namespace batchtool {

class Executor;

// The two lists the service offers.
enum class ServiceList { voices, models };

// Which of the list fetches asked for are sent, and which outcomes the result
// line shows. Fetches are sent one at a time, oldest first; the others wait.
// A waiting fetch is stale, and dropped unsent, once a newer fetch is asked
// for its list (a button pressed again, the next write of the key) or with
// another key (the key field was written since, and its own fetches follow):
// a key typed against a slow service would otherwise send every keystroke's
// two requests in turn, and the right key's lists would come last, long
// after. A fetch under way is never dropped. Its reply is used, but only the
// newest fetch asked for has its outcome shown, so the result line never
// goes back to what an older key or an older press brought.
// No I/O; not thread-safe.
class FetchQueue final {
  public:
    struct Fetch {
        ServiceList list = ServiceList::voices;
        std::string key;           // as it is sent
        std::uint64_t number = 0;  // 1, 2, ... in the order asked
    };

    // Asks for a fetch of `list` with `key`; the waiting fetches it makes
    // stale are dropped. Returns the new fetch's number.
    std::uint64_t ask(ServiceList list, std::string key);
    // The oldest waiting fetch, taken to be sent; none when nothing waits.
    std::optional<Fetch> take();
    // Every waiting fetch, oldest first, taken (to be ended some other way).
    std::vector<Fetch> take_all();
    // The outcome of fetch `number` has been applied.
    void applied(std::uint64_t number);

    // Whether the outcome of fetch `number` is for the result line: no fetch
    // has been asked for since.
    bool newest(std::uint64_t number) const { return number == asked_; }
    // Whether every fetch up to `number` has had its outcome applied or was
    // dropped.
    bool settled_through(std::uint64_t number) const;
    // Fetches asked for, neither applied nor dropped.
    std::size_t open() const { return open_.size(); }
    std::uint64_t asked() const { return asked_; }
    std::size_t waiting() const { return waiting_.size(); }

  private:
    std::deque<Fetch> waiting_;
    std::set<std::uint64_t> open_;
    std::uint64_t asked_ = 0;
};

// The voice and model lists, fetched off the UI thread so that the window
// never waits on the service, by the rule of FetchQueue: one at a time, on
// one thread at a time that keeps its connection for the fetches behind it;
// each is sent with the key it was asked with. Outcomes come back to the UI
// thread in the order sent. UI thread, except where said otherwise.
class ListFetches final : public QObject {
  public:
    using List = ServiceList;

    // What one fetch ended with, as the window shows it.
    struct Outcome {
        List list = List::voices;
        // The result line's text: the list loaded, the missing key, or the failure.
        std::string message;
        // On success, the list's names in the drop-down's order; the voice
        // map has been replaced by then.
        std::optional<std::vector<std::string>> names;
        // The message is for the result line: no fetch has been asked for
        // since this one.
        bool newest = true;
    };

    // `voices` is replaced on the UI thread by each successful voice fetch;
    // `apply` gets every outcome there, in order.
    ListFetches(VoiceService service, VoiceMap& voices, std::function<void(Outcome)> apply);
    // stop(); nothing is waited for.
    ~ListFetches() override;
    ListFetches(const ListFetches&) = delete;
    ListFetches& operator=(const ListFetches&) = delete;

    // Asks for a fetch of `list` with `key`, less surrounding white space; an
    // empty key sends nothing and comes back, in its turn, as the missing key.
    void fetch(List list, const std::string& key);

    // From now on nothing is sent or shown (the window is going away): fetches
    // not yet sent are dropped, and so are later asks and every outcome still
    // to come. The fetch under way is left behind on its thread (a service may
    // take its full time limits to answer).
    void stop();

    // Runs `then` once every fetch asked for so far has shown its outcome or
    // was dropped, and before the outcomes of those asked for later: at once
    // when none is out.
    void after(std::function<void()> then);

    // Fetches asked for that were neither dropped nor have had their outcome
    // applied (after stop(), those dropped by it stay counted).
    int out() const;
    // Fetches asked for so far.
    std::uint64_t asked() const;
    // Any thread: the sending thread has not yet ended. It ends once nothing
    // waits, or, after stop(), once the fetch under way has ended.
    bool sending() const;

  private:
    struct Queue;
    void hand_back(std::uint64_t number, Outcome outcome);
    void run_due_afters();

    std::shared_ptr<Queue> queue_;
    VoiceMap& voices_;
    std::function<void(Outcome)> apply_;
    std::unique_ptr<Executor> workers_;
    bool stopped_ = false;
    // Each to run once the fetches up to its number have settled, in the
    // order given.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> afters_;
};

}  // namespace batchtool
