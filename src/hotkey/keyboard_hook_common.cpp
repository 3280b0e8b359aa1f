#include <utility>

#include "hotkey/keyboard_hook.h"

// What the hook does alike on every platform: its install's outcome, told
// once by the hook's thread and waited for by anyone. The watch itself is
// the platform's (keyboard_hook.cpp for X, windows_keyboard_hook.cpp).

namespace batchtool {

Status KeyboardHook::wait_installed() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return installed_.has_value(); });
    return *installed_;
}

void KeyboardHook::installed(Status status) {
    if (!status) on_failure_(status.error());
    {
        const std::lock_guard lock(mutex_);
        installed_ = std::move(status);
    }
    changed_.notify_all();
}

}  // namespace batchtool
