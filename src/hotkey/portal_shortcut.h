#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batchtool {

// The parts of a session's environment that decide the hotkey's route.
struct SessionEnvironment {
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string session_type;     // XDG_SESSION_TYPE

    static SessionEnvironment from_process();
    bool is_wayland() const;
};

// The program's application id, the name of its desktop file: given to the
// portal's host registry, where it has one, before any other portal call, so
// that the desktop names and keeps the program's shortcuts under it. It is
// the reverse-DNS component id of the program's AppStream description: GNOME
// discards an id without a dot in it, and binds nothing for it.
inline constexpr const char* PORTAL_APP_ID = "local.veltaris.BatchTool";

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
std::string portal_cancelled_text();
std::string portal_gone_text();

// A shortcut as the portal lists it.
struct ListedShortcut {
    std::string id;
    std::string trigger_description;
};

// The registration of one shortcut, a portal call at a time, each chosen
// from what the portal answered to the one before.
//
// The portal's documented way is CreateSession, then BindShortcuts. Plasma
// 5.27 binds from the "shortcuts" option of CreateSession instead, and its
// BindShortcuts opens the desktop's settings; portals since then pass that
// option to no desktop. So the session is created with the shortcut in its
// options, and its list, asked for at once, tells which desktop answers: a
// shortcut already listed was bound with the session, and BindShortcuts is
// left alone; otherwise BindShortcuts binds it, and may ask the user first.
class PortalBinding final {
  public:
    enum class Call { create_session, list_shortcuts, bind_shortcuts };
    enum class End {
        none,       // make `call` next
        bound,      // registered; the desktop reports `trigger_description` ("": no key yet)
        cancelled,  // the user said no to the desktop's question
        refused,    // the desktop would not register it: `why`
    };
    struct Next {
        End end = End::none;
        Call call = Call::create_session;
        std::string trigger_description;
        std::string why;
    };

    explicit PortalBinding(std::string shortcut_id) : id_(std::move(shortcut_id)) {}
    static constexpr Call first() { return Call::create_session; }
    // The answer to the call made last: the response's code (0 done, 1
    // cancelled by the user, anything else failed), the shortcuts its results
    // list (none when they hold no list), and the call's own error, if any.
    Next answered(std::uint32_t code, const std::optional<std::vector<ListedShortcut>>& listed,
                  std::string_view error = {});

  private:
    std::string id_;
    Call last_ = Call::create_session;
    bool bind_called_ = false;
};

// What the portal route does with each name the user chooses: registers a new
// name once, keeps a registration that still fits, and drops it for a name
// the desktop must not be given.
class PortalRegistration final {
  public:
    enum class Step {
        keep,           // the name is the one registered: nothing to do
        bind,           // register `name` with `trigger` (after dropping any other)
        unbind_refuse,  // drop the registration, then say why nothing is registered
        refuse,         // nothing registered; say why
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
