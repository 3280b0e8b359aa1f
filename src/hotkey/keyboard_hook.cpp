#include "hotkey/keyboard_hook.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
// Xlib's own name for an int result would hide ours.
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hotkey/hotkey.h"
#include "hotkey/x_display.h"

namespace batchtool {
namespace {

// A RECORD context, disabled and freed through the control connection.
class RecordContext final {
  public:
    RecordContext(Display* ctrl, XRecordContext context) : ctrl_(ctrl), context_(context) {}
    ~RecordContext() {
        if (abandoned_) return;
        XRecordDisableContext(ctrl_, context_);
        XRecordFreeContext(ctrl_, context_);
        XSync(ctrl_, False);
    }
    RecordContext(const RecordContext&) = delete;
    RecordContext& operator=(const RecordContext&) = delete;
    XRecordContext get() const { return context_; }
    // The connection is gone, and the context with it.
    void abandon() { abandoned_ = true; }

  private:
    Display* ctrl_;
    XRecordContext context_;
    bool abandoned_ = false;
};

// Xlib reports protocol errors to one handler for the whole process, whose
// default ends the process. While the hook sets itself up it notes them
// instead, and puts the previous handler back afterwards.
std::atomic<int> setup_error{0};

int note_setup_error(Display*, XErrorEvent* event) {
    setup_error = event->error_code;
    return 0;
}

class SetupErrorTrap final {
  public:
    SetupErrorTrap() : previous_(XSetErrorHandler(note_setup_error)) { setup_error = 0; }
    ~SetupErrorTrap() { XSetErrorHandler(previous_); }
    SetupErrorTrap(const SetupErrorTrap&) = delete;
    SetupErrorTrap& operator=(const SetupErrorTrap&) = delete;
    // Waits for the server's answers to everything sent on `display` so far.
    bool failed(Display* display) const {
        XSync(display, False);
        return setup_error != 0;
    }

  private:
    XErrorHandler previous_;
};

// A lost connection ends the hook, not the process. Xlib ends the process in
// two places: the process-wide handler of a broken connection, which must
// return for the hook's connections and keeps its old course for all others,
// and then each connection's exit handler, which for the hook's only notes it.
std::mutex hook_displays_mutex;
std::vector<Display*> hook_displays;
XIOErrorHandler previous_io_error_handler = nullptr;

int on_broken_connection(Display* display) {
    {
        std::lock_guard lock(hook_displays_mutex);
        if (std::find(hook_displays.begin(), hook_displays.end(), display) != hook_displays.end()) {
            return 0;
        }
    }
    return previous_io_error_handler != nullptr ? previous_io_error_handler(display) : 0;
}

void note_connection_lost(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

// One of the hook's connections, closed on every path.
class HookDisplay final {
  public:
    HookDisplay() : display_(open_x_display()) {
        if (display_ == nullptr) return;
        XSetIOErrorExitHandler(display_, note_connection_lost, &lost_);
        std::lock_guard lock(hook_displays_mutex);
        hook_displays.push_back(display_);
    }
    ~HookDisplay() {
        if (display_ == nullptr) return;
        // After a broken connection Xlib has already run the extensions' close
        // hooks (libXext frees its per-display data there), and XCloseDisplay
        // would free that data a second time. Such a display is left unclosed:
        // a few hundred bytes, once per X server that went away.
        if (!lost_) XCloseDisplay(display_);
        std::lock_guard lock(hook_displays_mutex);
        std::erase(hook_displays, display_);
    }
    HookDisplay(const HookDisplay&) = delete;
    HookDisplay& operator=(const HookDisplay&) = delete;

    Display* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }
    bool lost() const { return lost_; }
    // The server is gone (the other connection found out): closing would
    // talk to it and run the same broken-connection path.
    void abandon() { lost_ = true; }

  private:
    Display* display_;
    std::atomic<bool> lost_{false};
};

// The modifier bit Alt sets in an event's state: the one whose keys carry
// Alt_L or Alt_R; Mod1 on nearly every keyboard map.
unsigned alt_mask(Display* ctrl) {
    unsigned mask = Mod1Mask;
    XModifierKeymap* map = XGetModifierMapping(ctrl);
    if (map == nullptr) return mask;
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (code == 0) continue;
            const KeySym sym = XkbKeycodeToKeysym(ctrl, code, 0, 0);
            if (sym == XK_Alt_L || sym == XK_Alt_R) {
                mask = 1U << mod;
                mod = Mod5MapIndex + 1;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// What the RECORD callback needs; lives on the hook thread's stack.
struct Listening {
    Display* ctrl;
    unsigned alt;
    int xkb_event_base;
    const KeyboardHook::KeyHandler* on_key;
    std::atomic<std::uint64_t>* events_seen;
};

// Keeps the control connection's keyboard map current when the user changes
// it; the key names are looked up in that map.
void follow_keymap_changes(Display* ctrl, int xkb_event_base) {
    while (XPending(ctrl) > 0) {
        XEvent event;
        XNextEvent(ctrl, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == xkb_event_base &&
                   reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbMapNotify) {
            XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&event));
        }
    }
}

// The name of a key: its symbol on the first level of the first group, which
// is the unshifted symbol whatever layout group or Caps Lock is active.
std::string key_name(const Listening& l, unsigned keycode, unsigned state) {
    const KeySym sym = XkbKeycodeToKeysym(l.ctrl, static_cast<KeyCode>(keycode), 0, 0);
    const char* symbol = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    const std::string fallback = "keycode_" + std::to_string(keycode);
    const HeldModifiers held{.ctrl = (state & ControlMask) != 0,
                             .alt = (state & l.alt) != 0,
                             .shift = (state & ShiftMask) != 0};
    return hotkey_name(symbol != nullptr ? symbol : fallback, held, IsModifierKey(sym));
}

void on_record(XPointer closure, XRecordInterceptData* data) {
    const auto& l = *reinterpret_cast<const Listening*>(closure);
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
        xEvent event;
        std::memcpy(&event, data->data, sizeof event);
        const int type = event.u.u.type & 0x7f;
        if (type == KeyPress || type == KeyRelease) {
            follow_keymap_changes(l.ctrl, l.xkb_event_base);
            // An exception must not cross Xlib's C frames; a failing handler
            // loses this one event only.
            try {
                (*l.on_key)(key_name(l, event.u.u.detail, event.u.keyButtonPointer.state));
            } catch (...) {
            }
            l.events_seen->fetch_add(1);
        }
    }
    XRecordFreeData(data);
}

}  // namespace

Display* open_x_display() {
    constexpr int ATTEMPTS = 10;
    for (int attempt = 1;; ++attempt) {
        Display* display = XOpenDisplay(nullptr);
        if (display != nullptr || attempt == ATTEMPTS || *XDisplayName(nullptr) == '\0') {
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct KeyboardHook::Platform {
    bool stopping = false;
    bool ended = false;
    // While the thread waits in the recording: the control connection and
    // the context, through which the destructor ends that wait.
    Display* ctrl = nullptr;
    unsigned long context = 0;
};

// The hook's own thread: it waits in the X recording for as long as the hook
// lives, which no Executor's work may do.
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
    std::unique_lock lock(mutex_);
    platform_->stopping = true;
    // Disabling the context from the control connection ends the recording
    // the thread waits in. A disable that reaches the server before the
    // enable does nothing, so it is sent again until the thread has ended.
    while (!platform_->ended) {
        if (platform_->ctrl != nullptr) {
            XRecordDisableContext(platform_->ctrl, platform_->context);
            XSync(platform_->ctrl, False);
        }
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    listener_->join();
}

void KeyboardHook::listen() {
    pthread_setname_np(pthread_self(), "hotkey");  // as tools such as top show it
    // A write to a server that has just gone away then fails with EPIPE, which
    // Xlib reports as a broken connection, instead of raising SIGPIPE, which
    // would end the whole process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // Declared first, so it runs last: after every X resource is freed.
    const struct Ended {
        KeyboardHook* hook;
        ~Ended() {
            {
                std::lock_guard lock(hook->mutex_);
                hook->platform_->ended = true;
            }
            hook->changed_.notify_all();
        }
    } ended{this};
    static std::once_flag xlib_once;
    std::call_once(xlib_once, [] {
        XInitThreads();
        previous_io_error_handler = XSetIOErrorHandler(on_broken_connection);
    });

    // One connection controls the recording, the other receives it: once
    // enabled, a connection carries nothing but the recorded data.
    HookDisplay ctrl;
    std::optional<HookDisplay> data;
    if (ctrl) data.emplace();
    if (!ctrl || !*data) return installed(failure("no X display could be opened"));

    int major = 0;
    int minor = 0;
    // Both connections learn about RECORD here, while the server is known to
    // be there; the receiving one would otherwise do so only when recording
    // starts, where a server that has just gone away leaves libXext's record
    // of that connection half made.
    if (!XRecordQueryVersion(ctrl.get(), &major, &minor) ||
        !XRecordQueryVersion(data->get(), &major, &minor)) {
        return installed(failure("the X server has no RECORD extension"));
    }
    int xkb_event_base = 0;
    int xkb_error_base = 0;
    int xkb_major = XkbMajorVersion;
    int xkb_minor = XkbMinorVersion;
    if (!XkbQueryExtension(ctrl.get(), nullptr, &xkb_event_base, &xkb_error_base, &xkb_major,
                           &xkb_minor)) {
        return installed(failure("the X server has no keyboard extension (XKB)"));
    }
    XkbSelectEvents(ctrl.get(), XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);

    std::unique_ptr<RecordContext> context;
    {
        const SetupErrorTrap trap;
        XRecordRange* range = XRecordAllocRange();
        if (range == nullptr) return installed(failure("out of memory"));
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        const XRecordContext id = XRecordCreateContext(ctrl.get(), 0, &clients, 1, &range, 1);
        XFree(range);
        if (id == 0 || trap.failed(ctrl.get())) {
            return installed(failure("the X server refused to record the keyboard"));
        }
        context = std::make_unique<RecordContext>(ctrl.get(), id);
    }
    const Listening listening{ctrl.get(), alt_mask(ctrl.get()), xkb_event_base, &on_key_,
                              &events_seen_};
    {
        std::lock_guard lock(mutex_);
        if (platform_->stopping) return;
        platform_->ctrl = ctrl.get();
        platform_->context = context->get();
    }
    installed({});
    // Blocks until the context is disabled or the connection is lost,
    // sleeping between events and handing each to on_record on this thread.
    XRecordEnableContext(data->get(), context->get(), on_record,
                         reinterpret_cast<XPointer>(const_cast<Listening*>(&listening)));
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        platform_->ctrl = nullptr;  // the destructor no longer touches the connection
        stopping = platform_->stopping;
    }
    // A server that shuts down may end the recording before it closes the
    // connections: whether it is still there tells the two cases apart.
    if (!stopping && !ctrl.lost() && !data->lost()) XSync(ctrl.get(), False);
    if (ctrl.lost() || data->lost()) {
        ctrl.abandon();
        data->abandon();
        context->abandon();
        on_failure_("the connection to the X display was lost");
    } else if (!stopping) {
        on_failure_("the X server stopped recording the keyboard");
    }
}

}  // namespace batchtool
