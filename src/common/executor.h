#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/result.h"

namespace batchtool {

// The one way off the UI thread and back, for an owner that lives on it: work
// started on threads of its own, and units of UI work handed back to the
// owner's thread. Nothing is handed back once the owner's Executor is gone, so
// a thread never reaches a destroyed owner through it.
//
// Every thread it starts is kept while its work runs and joined once the work
// has ended (at the next start, join() or abandon(), or at the end). Nothing
// waits for work still running unless join() is asked for: the program's close
// waits for nothing, and what still runs then is let go by abandon(), the one
// place where a thread is left to end on its own.
class Executor final {
  public:
    // What started work may use, and so how long it may run.
    enum class Holds {
        owner,    // the owner: it must end before the owner does
        nothing,  // only what it shares: it may be left behind, its result
                  // dropped (a call into a store that may never answer)
    };

    // `owner` may be null: nothing is handed back then.
    explicit Executor(QObject* owner);
    // Stops handing work back, then checks that no work holding the owner
    // still runs: it would go on using a destroyed owner. Such work ends the
    // process with its name on standard error. Work that holds nothing and
    // still runs is abandoned; ended work is joined.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    bool on_owner_thread() const;

    // Any thread. Units run on the owner's thread one at a time, in the order
    // they were posted, between events.
    void post(std::function<void()> work) const;
    // post() for work that is left behind: it holds no owner, only the way
    // back, which leads nowhere once the owner is gone.
    std::function<void(std::function<void()>)> way_back() const;

    // Runs `work` on the owner's thread and waits for its answer. Called on
    // that thread itself it runs at once, since waiting there could never
    // end. Throws when the owner went away first and the work never ran.
    template <class F>
    auto post_and_wait(F work) const -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (on_owner_thread()) return work();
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

    // Starts `work` on a thread of its own, named `name` where the system
    // shows threads (at most 15 characters). A failure that escapes the work
    // ends that work only. Fails, with the work not run, when no thread could
    // be had.
    Status start(const char* name, std::function<void()> work, Holds holds = Holds::owner) const;

    // Work holding the owner that was started and has not yet ended.
    int running() const;

    // Waits until all work started has ended, and joins its threads: for an
    // owner whose work ends with it in the normal way. Never from work it
    // started. Work let go by abandon() is not waited for.
    void join() const;

    // Lets go of every thread whose work still runs, without waiting: each
    // ends on its own, with the process at the latest. Work holding the owner
    // is still counted until it ends, so the owner's destructor still checks
    // it. Ended work is joined first. Returns the names let go.
    std::vector<std::string> abandon() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace batchtool
