#pragma once

#include <array>
#include <string>
#include <string_view>

namespace batchtool {

// The modifiers held down while a key goes down or up.
struct HeldModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

// The name the hotkey drop-down is compared with: the X name of the key's
// unshifted symbol in lower case ("up", "f5", "space", "a", "1"), led by
// "ctrl+", "alt+" and "shift+" for each of those modifiers held, in that
// order ("shift+1", "alt+1", "ctrl+alt+delete"). A modifier key's own press
// and release carry its own name alone ("shift_l", "alt_r").
std::string hotkey_name(std::string_view symbol_name, HeldModifiers held, bool is_modifier_key);

// The choices the hotkey drop-down offers, the first selected at start;
// any other name may be typed.
inline constexpr std::array<std::string_view, 6> HOTKEY_CHOICES = {"up",    "down",    "left",
                                                                   "right", "shift+1", "alt+1"};

// Half-second debounce of matching key events. An event is accepted when it
// comes strictly more than half a second after the last accepted one (or is
// the first, with `last_accepted` still 0); only an accepted event moves
// `last_accepted`, so the half second always counts from the last toggle.
// Times are in seconds of one clock the caller keeps to.
inline constexpr double HOTKEY_INTERVAL = 0.5;
bool accept_hotkey_event(double& last_accepted, double now);

}  // namespace batchtool
