#include "hotkey/portal_shortcut.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace batchtool {
namespace {

std::string variable(const char* name) {
    // getenv returns null for an unset variable, which a std::string must not be built from; unset
    // and empty therefore look alike to callers.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "f1" to "f35": X's function keys.
bool is_function_key(std::string_view key) {
    // At most two digits get past this, so the number cannot overflow.
    if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
    int number = 0;
    for (const char c : key.substr(1)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    // The first-digit test refuses "f0" and also "f05", which would otherwise count as 5; "f36"
    // fails the range.
    return key[1] != '0' && number >= 1 && number <= 35;
}

// A key's name as the hook reports it: an X symbol name in lower case.
bool is_key_name(std::string_view key) {
    // Empty is what "ctrl+" leaves once its modifier is stripped.
    if (key.empty()) return false;
    for (const char c : key) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        if (!lower && !digit && c != '_') return false;
    }
    return true;
}

bool strip(std::string_view& name, std::string_view prefix) {
    // substr stops at the end of a shorter name, so "f9" simply fails to match "ctrl+". The name
    // is changed only on a match.
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    return true;
}

// X symbol names that are not all lower case, by the hook's lower-cased
// name. Letters, digits and punctuation names ("minus", "space") are lower
// case in X too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> MIXED_CASE{{
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"prior", "Prior"},
    {"next", "Next"},
    {"page_up", "Page_Up"},
    {"page_down", "Page_Down"},
    {"insert", "Insert"},
    {"delete", "Delete"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"backspace", "BackSpace"},
    {"print", "Print"},
    {"pause", "Pause"},
    {"scroll_lock", "Scroll_Lock"},
    {"menu", "Menu"},
    {"break", "Break"},
    {"sys_req", "Sys_Req"},
}};

std::string symbol_name(std::string_view key) {
    // "f5" becomes "F5" and "page_up" becomes "Page_Up"; a name that is in neither group, such as
    // "r", is returned as it is.
    if (is_function_key(key)) return "F" + std::string(key.substr(1));
    for (const auto& [lower, name] : MIXED_CASE) {
        if (key == lower) return std::string(name);
    }
    return std::string(key);
}

}  // namespace

SessionEnvironment SessionEnvironment::from_process() {
    return {variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE")};
}

bool SessionEnvironment::is_wayland() const {
    // Either variable is enough alone; the session type must match exactly, in lower case.
    return !wayland_display.empty() || session_type == "wayland";
}

std::optional<std::string> portal_trigger(std::string_view hotkey_name) {
    // The hook's order of modifiers: "ctrl+", "alt+", "shift+".
    std::string_view key = hotkey_name;
    // Each modifier is looked for once, in this order. "shift+ctrl+r" loses only "shift+", and the
    // "ctrl+r" left over is no key name because of its plus sign, so it gets no trigger.
    const bool ctrl = strip(key, "ctrl+");
    const bool alt = strip(key, "alt+");
    const bool shift = strip(key, "shift+");
    if (!is_key_name(key)) return std::nullopt;
    // Shift alone does not count as a combination: "shift+r" ends here, while "shift+f5" goes on
    // to become "SHIFT+F5".
    if (!ctrl && !alt && !is_function_key(key)) return std::nullopt;
    std::string trigger;
    if (ctrl) trigger += "CTRL+";
    if (alt) trigger += "ALT+";
    if (shift) trigger += "SHIFT+";
    return trigger + symbol_name(key);
}

std::string portal_shortcut_id(std::string_view hotkey_name) {
    return "toggle-recording-" + std::string(hotkey_name);
}

std::string portal_needs_combination_text() {
    return "On this Wayland desktop the hotkey needs a function key or a Ctrl/Alt combination "
           "(for example f9 or ctrl+alt+r); no hotkey is registered.";
}

std::string portal_bound_text(std::string_view trigger_description) {
    if (trigger_description.empty()) {
        return "Hotkey registered with the desktop, which has given it no key yet: "
               "choose one in the desktop's shortcut settings.";
    }
    return "Hotkey registered with the desktop: " + std::string(trigger_description);
}

std::string portal_missing_text() {
    return "This Wayland desktop offers no global shortcuts: the hotkey only sees keys "
           "typed into X11 windows.";
}

std::string portal_refused_text(std::string_view why) {
    return "The desktop refused the hotkey (" + std::string(why) +
           "): it only sees keys typed into X11 windows.";
}

std::string portal_cancelled_text() {
    return "Hotkey not registered: the desktop's question was cancelled. Choose the key again "
           "to be asked again, or set it in the desktop's settings (GNOME: Settings \u2192 Apps, "
           "then the program; Plasma: System Settings \u2192 Shortcuts).";
}

std::string portal_gone_text() { return "Hotkey ended: the desktop's shortcut service went away."; }

PortalRegistration::Decision PortalRegistration::settle(std::string_view name) {
    std::optional<std::string> trigger = portal_trigger(name);
    // Tested before the comparison with the bound name, so a name without a trigger never reaches
    // keep or bind. With "f9" bound, "r" gives unbind_refuse; with nothing bound, refuse.
    if (!trigger) return {bound_ ? Step::unbind_refuse : Step::refuse, {}};
    if (bound_ && *bound_ == name) return {Step::keep, {}};
    // bound_ is left alone here: until the caller reports bound(), settling the same name again
    // gives another bind.
    return {Step::bind, std::move(*trigger), portal_shortcut_id(name)};
}

PortalBinding::Next PortalBinding::answered(
    std::uint32_t code, const std::optional<std::vector<ListedShortcut>>& listed,
    std::string_view error) {
    auto refused = [&](std::string_view otherwise) {
        return Next{End::refused, last_, {}, std::string(error.empty() ? otherwise : error)};
    };
    auto call = [&](Call next) {
        last_ = next;
        if (next == Call::bind_shortcuts) bind_called_ = true;
        return Next{End::none, next, {}, {}};
    };
    const ListedShortcut* mine = nullptr;
    if (listed) {
        for (const ListedShortcut& shortcut : *listed) {
            if (shortcut.id == id_) mine = &shortcut;
        }
    }
    switch (last_) {
        case Call::create_session:
            if (code != 0) return refused("no session");
            return call(Call::list_shortcuts);
        case Call::list_shortcuts:
            if (code == 0 && mine != nullptr) {
                return {End::bound, last_, mine->trigger_description, {}};
            }
            // Not bound with the session: a desktop that binds in
            // BindShortcuts may also answer the list before it with an error.
            if (!bind_called_) return call(Call::bind_shortcuts);
            if (code != 0) return refused("no list of its shortcuts");
            return {End::bound, last_, {}, {}};
        case Call::bind_shortcuts:
            // The shortcuts the answer lists are the ones bound, whatever its
            // code: GNOME 48 answers a confirmed binding with a failure code.
            if (mine != nullptr) return {End::bound, last_, mine->trigger_description, {}};
            if (!error.empty()) return refused(error);
            if (code == 1) return {End::cancelled, last_, {}, {}};
            // A failure without a list is what GNOME answers when the user
            // cancels its question; a new choice asks again.
            if (code != 0) return {End::cancelled, last_, {}, {}};
            return call(Call::list_shortcuts);
    }
    return refused("no answer");
}

}  // namespace batchtool
