#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

typedef struct _XDisplay Display;

namespace batchtool {

// A global keyboard hook that only watches: the X RECORD extension reports
// every key press and release on the X display, whichever client has the
// focus, without grabbing, consuming or changing any of them.
//
// Everything runs on a thread of its own with two connections of its own
// (one to control the recording, one that receives it); the thread sleeps
// in Xlib's wait for the recording's next reply until a key event arrives
// or the hook is stopped.
class KeyboardHook final {
  public:
    // Runs on the hook's thread for every press and release, in the order
    // they happen, with the key's name (see hotkey_name).
    using KeyHandler = std::function<void(const std::string& name)>;
    // Runs on the hook's thread, once, when the hook cannot be installed or
    // its connection is lost; the hook has then ended.
    using FailureHandler = std::function<void(const std::string& reason)>;

    KeyboardHook(KeyHandler on_key, FailureHandler on_failure);
    // Stops watching, waits for the thread and frees every X resource.
    ~KeyboardHook();
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    // Waits until the hook watches (success) or has failed (its reason).
    Status wait_installed() const;
    // Key events handled so far; each is counted once its handler has returned.
    std::uint64_t events_seen() const { return events_seen_.load(); }

  private:
    void listen();
    void installed(Status status);

    KeyHandler on_key_;
    FailureHandler on_failure_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<Status> installed_;
    bool stopping_ = false;
    bool ended_ = false;
    // While the thread waits in the recording: the control connection and
    // the context, through which the destructor ends that wait.
    Display* ctrl_ = nullptr;
    unsigned long context_ = 0;
    std::atomic<std::uint64_t> events_seen_{0};
    // A listener for the life of the hook, not an operation: it keeps a
    // thread of its own rather than one of an Executor's, and joins it.
    class Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace batchtool
