#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace batchtool {

class KeyStore;
class Executor;

// The window's calls to the credential store. A store may take any time to
// answer, or never answer (a locked keyring waits on its unlock prompt, and
// its call cannot always be cancelled), so each call runs on a thread of its
// own and the UI thread never waits for one. A call that has not answered
// within the store's time limit (kept here, by a bounded wait for its answer)
// is reported as such, the store is told to give it up, and it is abandoned:
// nothing waits for it, its late answer is dropped, and its thread ends with
// the process if it never returns. A later call starts afresh.
class KeyStoreCalls final : public QObject {
  public:
    explicit KeyStoreCalls(std::shared_ptr<KeyStore> store);
    // Outcomes that arrive later are dropped; calls still out are not waited for.
    ~KeyStoreCalls() override;
    KeyStoreCalls(const KeyStoreCalls&) = delete;
    KeyStoreCalls& operator=(const KeyStoreCalls&) = delete;

    // UI thread. `done` runs later on the UI thread, exactly once (unless this
    // object is destroyed first), with the store's answer or the no-answer
    // failure once the time limit has passed. `late`, when given, gets an
    // answer that came after that failure had been handed on.
    void load(std::function<void(Result<std::string>)> done,
              std::function<void(Result<std::string>)> late = {});
    void save(std::string key, std::function<void(Status)> done);

    // Any thread but the UI thread: wait for the answer, at most the time limit.
    Status save_and_wait(const std::string& key) const;
    Result<std::string> load_and_wait() const;

    // UI thread: calls started by load() and save() whose thread has not yet
    // handed its answer back here, those given up included.
    int calls_out() const { return calls_out_; }

  private:
    template <class T>
    void start(std::function<T()> call, std::function<void(T)> done,
               std::function<void(T)> late = {});
    template <class T>
    T call_and_wait(std::function<T()> call) const;

    std::shared_ptr<KeyStore> store_;
    std::unique_ptr<Executor> workers_;
    int calls_out_ = 0;
};

}  // namespace batchtool
