#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace batchtool {

// The parts of a session's environment that decide the hotkey's route.
struct SessionEnvironment {
    std::string wayland_display;      // WAYLAND_DISPLAY
    std::string session_type;         // XDG_SESSION_TYPE
    std::string kde_session_version;  // KDE_SESSION_VERSION

    static SessionEnvironment from_process();
    bool is_wayland() const;
    // Plasma 5 takes the shortcuts from the session's creation, and its
    // BindShortcuts opens the desktop's settings instead of binding; Plasma 6
    // and GNOME bind only in BindShortcuts.
    bool binds_in_bind_shortcuts() const;
};

// The one shortcut the program asks the desktop for.
inline constexpr const char* PORTAL_SHORTCUT_DESCRIPTION = "Start or stop listening";
// Its id, one per hotkey name ("toggle-recording-f9"): a desktop keeps the
// key it once gave a shortcut id and ignores the trigger asked for later, so
// a new name under the same id would keep the old key.
std::string portal_shortcut_id(std::string_view hotkey_name);
// The desktop names the shortcut's owner after this token when the program
// has no application id, so it stays the same from run to run.
inline constexpr const char* PORTAL_SESSION_TOKEN = "batchtool_hotkey";

// The desktop's trigger (the shortcut syntax of the desktop portal:
// "CTRL+ALT+r", "F9", "SHIFT+F5") for a hotkey name as the X hook reports it
// ("ctrl+alt+r", "f9", "shift+f5"). Only a function key or a combination with
// Ctrl or Alt is given one: a Wayland desktop takes the key away from every
// other program, and a plain key, letter or digit would be lost to them.
std::optional<std::string> portal_trigger(std::string_view hotkey_name);

// Result-line texts of the portal route.
std::string portal_needs_combination_text();
std::string portal_bound_text(std::string_view trigger_description);
std::string portal_missing_text();
std::string portal_refused_text(std::string_view why);
std::string portal_gone_text();

// What the portal route does when the hotkey field settles: registers a new
// name once, keeps a registration that still fits, and drops it for a name
// the desktop must not be given.
class PortalRegistration final {
public:
    enum class Step {
        keep,            // the name is the one registered: nothing to do
        bind,            // register `name` with `trigger` (after dropping any other)
        unbind_refuse,   // drop the registration, then say why nothing is registered
        refuse,          // nothing registered; say why
    };
    struct Decision {
        Step step;
        std::string trigger;
        std::string id;  // the shortcut's id, for a bind
    };

    Decision settle(std::string_view name);
    // The registration was made, or failed and is gone.
    void bound(std::string_view name) { bound_ = std::string(name); }
    void dropped() { bound_.reset(); }

    // The name a shortcut event of the registration is reported under: the
    // field's text it was registered for. None while nothing is registered.
    const std::optional<std::string>& bound_name() const { return bound_; }

private:
    std::optional<std::string> bound_;
};

}  // namespace batchtool
