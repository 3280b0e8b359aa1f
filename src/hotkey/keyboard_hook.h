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

namespace batchtool {

// A global keyboard hook that only watches: it sees every key press and
// release of the desktop, whichever program has the focus, without grabbing,
// consuming or changing any of them. On Linux the X RECORD extension reports
// them (keyboard_hook.cpp); on Windows a low-level keyboard hook
// (WH_KEYBOARD_LL) sees them and passes each on unchanged
// (windows_keyboard_hook.cpp). Either way everything runs on a thread of the
// hook's own, which sleeps until a key event arrives or the hook is stopped.
class KeyboardHook final {
  public:
    // Runs on the hook's thread for every press and release, in the order
    // they happen, with the key's name (see hotkey_name).
    using KeyHandler = std::function<void(const std::string& name)>;
    // Runs on the hook's thread, once, when the hook cannot be installed or
    // (X) its connection is lost; the hook has then ended.
    using FailureHandler = std::function<void(const std::string& reason)>;

    KeyboardHook(KeyHandler on_key, FailureHandler on_failure);
    // Stops watching, waits for the thread and frees what the watch held.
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
    std::atomic<std::uint64_t> events_seen_{0};
    // What the platform's watch shares between the hook's thread and the
    // destructor, under mutex_: the X connection and recording the destructor
    // ends, or the Windows thread it posts the quit to.
    struct Platform;
    std::unique_ptr<Platform> platform_;
    // A listener for the life of the hook, not an operation: it keeps a
    // thread of its own rather than one of an Executor's, and joins it.
    class Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace batchtool
