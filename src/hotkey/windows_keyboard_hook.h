#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"

namespace batchtool {

// A global keyboard hook that only watches: a Windows low-level keyboard
// hook (WH_KEYBOARD_LL) sees every key press and release of the desktop,
// whichever program has the focus, and passes each on unchanged
// (CallNextHookEx), never consuming one.
//
// Windows calls a low-level hook on the thread that installed it, from that
// thread's message loop, and drops a hook that keeps it waiting: the hook
// therefore runs on a thread of its own that does nothing but wait for
// messages, and hands each key's name to the handler from that loop after
// the hook has returned.
class WindowsKeyboardHook final {
  public:
    // Runs on the hook's thread for every press and release, in the order
    // they happen, with the key's name (see windows_key_name).
    using KeyHandler = std::function<void(const std::string& name)>;
    // Runs on the hook's thread, once, when the hook cannot be installed.
    using FailureHandler = std::function<void(const std::string& reason)>;

    WindowsKeyboardHook(KeyHandler on_key, FailureHandler on_failure);
    // Removes the hook and waits for its thread.
    ~WindowsKeyboardHook();
    WindowsKeyboardHook(const WindowsKeyboardHook&) = delete;
    WindowsKeyboardHook& operator=(const WindowsKeyboardHook&) = delete;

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
    unsigned long thread_id_ = 0;
    std::atomic<std::uint64_t> events_seen_{0};
    // A listener for the life of the hook, not an operation: it keeps a
    // thread of its own rather than one of an Executor's, and joins it.
    std::thread thread_;
};

}  // namespace batchtool
