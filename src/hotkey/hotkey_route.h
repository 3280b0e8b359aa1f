#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "hotkey/portal_shortcut.h"

namespace batchtool {

// Where the recording hotkey's key events come from: the X RECORD hook, or
// the desktop's global shortcut on Wayland. Whichever runs, it hands key
// events by name to one handler, on a thread of its own, and the program's
// match with the hotkey field and its debounce stay the same.
class HotkeyRoute {
  public:
    // Runs on the route's thread for every key event, press or release.
    using KeyHandler = std::function<void(const std::string& name)>;
    // Runs on the route's thread with a line for the user about the hotkey.
    using ReportHandler = std::function<void(const std::string& text)>;

    virtual ~HotkeyRoute() = default;

    // Waits until the route watches (success) or has failed (its reason).
    virtual Status wait_installed() const = 0;
    // Key events handled so far; each is counted once its handler has returned.
    virtual std::uint64_t events_seen() const = 0;
    // The user has chosen `name` in the hotkey field (from its list, with
    // Enter, or by leaving it). A route that must register the key with the
    // desktop does it here; one that watches every key needs nothing. Any
    // thread.
    virtual void hotkey_settled(const std::string& name) {
        (void)name;
        choices_.fetch_add(1);
    }
    // Names chosen so far that the route is done with (registered, refused,
    // or left as they were); each is counted once the route has reported
    // what it did.
    virtual std::uint64_t choices_handled() const { return choices_.load(); }

  private:
    std::atomic<std::uint64_t> choices_{0};
};

// Makes a route that hands key events to `on_key` and its lines to `report`.
using HotkeyRouteMaker = std::function<std::unique_ptr<HotkeyRoute>(
    HotkeyRoute::KeyHandler on_key, HotkeyRoute::ReportHandler report)>;

struct HotkeyRouteOptions {
    // None: this process's environment.
    std::optional<SessionEnvironment> session;
    // The D-Bus bus to find the desktop's portal on; empty: the session bus.
    std::string bus_address;
};

// Chooses the route at start-up: on a Wayland session the desktop portal's
// global shortcut, falling back to the X hook when the desktop has none or
// refuses it; otherwise the X hook.
std::unique_ptr<HotkeyRoute> make_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                               HotkeyRoute::ReportHandler report,
                                               const HotkeyRouteOptions& options = {});

// The keyboard hook alone (the X RECORD hook; on Windows the low-level
// hook), its failure reported as "Hotkey unavailable: ...".
std::unique_ptr<HotkeyRoute> make_keyboard_hook_route(HotkeyRoute::KeyHandler on_key,
                                                      HotkeyRoute::ReportHandler report);

}  // namespace batchtool
