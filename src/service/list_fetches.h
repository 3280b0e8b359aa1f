#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/catalogue.h"
#include "service/voice_service.h"

namespace batchtool {

class Workers;

// The two lists the service offers.
enum class ServiceList { voices, models };

// The voice and model lists, fetched off the UI thread so that the window
// never waits on the service. Fetches run one after another, in the order they
// were asked for, on one thread at a time that keeps its connection for the
// fetches queued behind it; each is sent with the key it was asked with. Their
// outcomes come back to the UI thread in the same order, so the last fetch
// asked for is the last one applied. UI thread, except where said otherwise.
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
    };

    // `voices` is replaced on the UI thread by each successful voice fetch;
    // `apply` gets every outcome there, in order.
    ListFetches(VoiceService service, VoiceMap& voices, std::function<void(Outcome)> apply);
    // stop(); nothing is waited for.
    ~ListFetches() override;
    ListFetches(const ListFetches&) = delete;
    ListFetches& operator=(const ListFetches&) = delete;

    // Queues a fetch of `list` with `key`, less surrounding white space; an
    // empty key sends nothing and comes back, in its turn, as the missing key.
    void fetch(List list, const std::string& key);

    // From now on nothing is sent or shown (the window is going away): fetches
    // not yet sent are dropped, and so are later asks and every outcome still
    // to come. The fetch under way is left behind on its thread (a service may
    // take its full time limits to answer).
    void stop();

    // Runs `then` once every fetch asked for so far has shown its outcome, and
    // before those asked for later: at once when none is out.
    void after(std::function<void()> then);

    // Fetches asked for whose outcome has not yet been applied (after stop(),
    // those dropped stay counted).
    int out() const { return static_cast<int>(asked_ - applied_); }
    // Any thread: the sending thread has not yet ended. It ends once nothing
    // is queued, or, after stop(), once the fetch under way has ended.
    bool sending() const;

  private:
    struct Queue;
    void hand_back(Outcome outcome);

    std::shared_ptr<Queue> queue_;
    VoiceMap& voices_;
    std::function<void(Outcome)> apply_;
    std::unique_ptr<Workers> workers_;
    std::uint64_t asked_ = 0, applied_ = 0;
    bool stopped_ = false;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> afters_;  // by asked_ then
};

}  // namespace batchtool
