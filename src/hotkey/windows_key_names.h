#pragma once

#include <string>

#include "hotkey/hotkey.h"

namespace batchtool {

// One key event as a Windows low-level keyboard hook sees it.
struct WindowsKey {
    unsigned virtual_key = 0;  // VK_...
    unsigned scan_code = 0;    // the key's set-1 scan code
    bool extended = false;     // the E0-prefixed twin (arrows, the right Ctrl ...)
    // The character the key types without any modifier in the user's layout
    // (MapVirtualKeyW(..., MAPVK_VK_TO_CHAR)), 0 for none.
    char32_t unshifted = 0;
};

// The key's name as the X hook names the same key on Linux (see
// hotkey_name): "up", "f9", "a", "1", "minus", "kp_home", "shift+1",
// "ctrl+alt+r"; a modifier key by its own name alone ("shift_l", "alt_r").
// A key X would have no name for is "keycode_N", N being the X key code of
// the same physical key (its scan code + 8), or for an extended key without
// a name its virtual-key code.
std::string windows_key_name(const WindowsKey& key, HeldModifiers held);

// Whether the key is one of the modifiers hotkey names lead with, and which.
enum class ModifierKey { none, ctrl, alt, shift };
ModifierKey windows_modifier_key(unsigned virtual_key);

}  // namespace batchtool
