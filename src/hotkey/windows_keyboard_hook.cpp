#include <windows.h>

#include <deque>
#include <thread>

#include "hotkey/keyboard_hook.h"
#include "hotkey/windows_key_names.h"

namespace batchtool {
namespace {

// Sent to the hook's thread: a key's name waits in its queue.
constexpr UINT KEY_QUEUED = WM_APP + 1;

// The hook's state, on its own thread's stack; Windows calls the hook on the
// thread that installed it, so nothing here is shared.
struct Watch {
    DWORD thread_id = 0;
    HeldModifiers held;
    std::deque<std::string> names;
};
thread_local Watch* watch = nullptr;

void note_modifier(Watch& w, unsigned vk, bool down) {
    switch (windows_modifier_key(vk)) {
        case ModifierKey::ctrl:
            w.held.ctrl = down;
            break;
        case ModifierKey::alt:
            w.held.alt = down;
            break;
        case ModifierKey::shift:
            w.held.shift = down;
            break;
        case ModifierKey::none:
            break;
    }
}

LRESULT CALLBACK on_key_event(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && watch != nullptr) {
        const auto& event = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        WindowsKey key{.virtual_key = event.vkCode,
                       .scan_code = event.scanCode,
                       .extended = (event.flags & LLKHF_EXTENDED) != 0};
        key.unshifted =
            static_cast<char32_t>(MapVirtualKeyW(event.vkCode, MAPVK_VK_TO_CHAR) & 0x7fffffffU);
        // As in X, the modifiers are those held before this event.
        watch->names.push_back(windows_key_name(key, watch->held));
        note_modifier(*watch, event.vkCode, down);
        // The handler runs from the message loop once the hook has returned.
        PostThreadMessageW(watch->thread_id, KEY_QUEUED, 0, 0);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

struct KeyboardHook::Platform {
    // The hook's thread, once its message queue exists: the destructor posts
    // it the quit.
    DWORD thread_id = 0;
};

// The hook's own thread: it runs the message loop Windows calls the hook
// from for as long as the hook lives, which no Executor's work may do.
class KeyboardHook::Listener final {
  public:
    explicit Listener(KeyboardHook& hook) : thread_([&hook] { hook.listen(); }) {}
    void join() { thread_.join(); }

  private:
    std::thread thread_;
};

KeyboardHook::KeyboardHook(KeyHandler on_key, FailureHandler on_failure)
    : on_key_(std::move(on_key)),
      on_failure_(std::move(on_failure)),
      platform_(std::make_unique<Platform>()),
      listener_(std::make_unique<Listener>(*this)) {}

KeyboardHook::~KeyboardHook() {
    (void)wait_installed();
    DWORD thread_id = 0;
    {
        const std::lock_guard lock(mutex_);
        thread_id = platform_->thread_id;
    }
    // The thread's queue exists from the hook's install on: a quit posted
    // now always arrives.
    if (thread_id != 0) PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
    listener_->join();
}

void KeyboardHook::listen() {
    SetThreadDescription(GetCurrentThread(), L"hotkey");
    Watch state;
    state.thread_id = GetCurrentThreadId();
    watch = &state;
    // A thread has a message queue once it asks for a message.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, on_key_event, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
        watch = nullptr;
        return installed(failure("the keyboard hook could not be installed (error " +
                                 std::to_string(GetLastError()) + ")"));
    }
    {
        const std::lock_guard lock(mutex_);
        platform_->thread_id = state.thread_id;
    }
    installed({});
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message != KEY_QUEUED) continue;
        while (!state.names.empty()) {
            const std::string name = std::move(state.names.front());
            state.names.pop_front();
            // A failing handler loses this one event only.
            try {
                on_key_(name);
            } catch (...) {
            }
            events_seen_.fetch_add(1);
        }
    }
    UnhookWindowsHookEx(hook);
    watch = nullptr;
}

}  // namespace batchtool
