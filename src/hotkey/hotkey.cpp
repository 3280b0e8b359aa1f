#include "hotkey/hotkey.h"

namespace batchtool {

std::string hotkey_name(std::string_view symbol_name, HeldModifiers held, bool is_modifier_key) {
    std::string name;
    if (!is_modifier_key) {
        if (held.ctrl) name += "ctrl+";
        if (held.alt) name += "alt+";
        if (held.shift) name += "shift+";
    }
    // X symbol names are ASCII; lower-casing them byte by byte is exact.
    for (const char c : symbol_name) {
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name;
}

bool accept_hotkey_event(double& last_accepted, double now) {
    if (!(now - last_accepted > HOTKEY_INTERVAL)) return false;
    last_accepted = now;
    return true;
}

}  // namespace batchtool
