#include "hotkey/windows_key_names.h"

#include <windows.h>

#include <array>
#include <string_view>
#include <utility>

namespace batchtool {
namespace {

// The X symbol of an ASCII character that is not a letter or digit.
constexpr std::array<std::pair<char32_t, std::string_view>, 32> PUNCTUATION = {{
    {U' ', "space"},      {U'!', "exclam"},       {U'"', "quotedbl"},    {U'#', "numbersign"},
    {U'$', "dollar"},     {U'%', "percent"},      {U'&', "ampersand"},   {U'\'', "apostrophe"},
    {U'(', "parenleft"},  {U')', "parenright"},   {U'*', "asterisk"},    {U'+', "plus"},
    {U',', "comma"},      {U'-', "minus"},        {U'.', "period"},      {U'/', "slash"},
    {U':', "colon"},      {U';', "semicolon"},    {U'<', "less"},        {U'=', "equal"},
    {U'>', "greater"},    {U'?', "question"},     {U'@', "at"},          {U'[', "bracketleft"},
    {U'\\', "backslash"}, {U']', "bracketright"}, {U'^', "asciicircum"}, {U'_', "underscore"},
    {U'`', "grave"},      {U'{', "braceleft"},    {U'|', "bar"},         {U'}', "braceright"},
}};

// The X symbols of the Latin-1 letters and signs European layouts carry on
// their own keys.
constexpr std::array<std::pair<char32_t, std::string_view>, 20> LATIN1 = {{
    {U'§', "section"},     {U'°', "degree"}, {U'´', "acute"},      {U'µ', "mu"},
    {U'²', "twosuperior"}, {U'ß', "ssharp"}, {U'ä', "adiaeresis"}, {U'ö', "odiaeresis"},
    {U'ü', "udiaeresis"},  {U'å', "aring"},  {U'æ', "ae"},         {U'ø', "oslash"},
    {U'é', "eacute"},      {U'è', "egrave"}, {U'à', "agrave"},     {U'ç', "ccedilla"},
    {U'ù', "ugrave"},      {U'ñ', "ntilde"}, {U'£', "sterling"},   {U'¨', "diaeresis"},
}};

// Keys whose X name does not depend on the layout. The keypad's digits are
// named by their first level in X, which is the one without Num Lock
// ("kp_home" for 7), whichever state Num Lock is in.
std::string_view fixed_name(unsigned vk, bool extended) {
    switch (vk) {
        case VK_UP:
            return extended ? "up" : "kp_up";
        case VK_DOWN:
            return extended ? "down" : "kp_down";
        case VK_LEFT:
            return extended ? "left" : "kp_left";
        case VK_RIGHT:
            return extended ? "right" : "kp_right";
        case VK_HOME:
            return extended ? "home" : "kp_home";
        case VK_END:
            return extended ? "end" : "kp_end";
        case VK_PRIOR:
            return extended ? "prior" : "kp_prior";
        case VK_NEXT:
            return extended ? "next" : "kp_next";
        case VK_INSERT:
            return extended ? "insert" : "kp_insert";
        case VK_DELETE:
            return extended ? "delete" : "kp_delete";
        case VK_CLEAR:
            return "kp_begin";
        case VK_RETURN:
            return extended ? "kp_enter" : "return";
        case VK_NUMPAD0:
            return "kp_insert";
        case VK_NUMPAD1:
            return "kp_end";
        case VK_NUMPAD2:
            return "kp_down";
        case VK_NUMPAD3:
            return "kp_next";
        case VK_NUMPAD4:
            return "kp_left";
        case VK_NUMPAD5:
            return "kp_begin";
        case VK_NUMPAD6:
            return "kp_right";
        case VK_NUMPAD7:
            return "kp_home";
        case VK_NUMPAD8:
            return "kp_up";
        case VK_NUMPAD9:
            return "kp_prior";
        case VK_DECIMAL:
            return "kp_delete";
        case VK_MULTIPLY:
            return "kp_multiply";
        case VK_ADD:
            return "kp_add";
        case VK_SUBTRACT:
            return "kp_subtract";
        case VK_DIVIDE:
            return "kp_divide";
        case VK_SPACE:
            return "space";
        case VK_TAB:
            return "tab";
        case VK_BACK:
            return "backspace";
        case VK_ESCAPE:
            return "escape";
        case VK_PAUSE:
            return "pause";
        case VK_CANCEL:
            return "break";
        case VK_SNAPSHOT:
            return "print";
        case VK_SCROLL:
            return "scroll_lock";
        case VK_CAPITAL:
            return "caps_lock";
        case VK_NUMLOCK:
            return "num_lock";
        case VK_APPS:
            return "menu";
        case VK_LWIN:
            return "super_l";
        case VK_RWIN:
            return "super_r";
        case VK_LSHIFT:
            return "shift_l";
        case VK_RSHIFT:
            return "shift_r";
        case VK_LCONTROL:
            return "control_l";
        case VK_RCONTROL:
            return "control_r";
        case VK_LMENU:
            return "alt_l";
        case VK_RMENU:
            return "alt_r";
        // A hook may see the sided modifiers' common codes from programs
        // that send keys.
        case VK_SHIFT:
            return "shift_l";
        case VK_CONTROL:
            return extended ? "control_r" : "control_l";
        case VK_MENU:
            return extended ? "alt_r" : "alt_l";
        default:
            return {};
    }
}

std::string layout_name(char32_t c) {
    if (c >= U'A' && c <= U'Z') return std::string(1, static_cast<char>(c - U'A' + U'a'));
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
        return std::string(1, static_cast<char>(c));
    }
    for (const auto& [character, name] : PUNCTUATION) {
        if (character == c) return std::string(name);
    }
    for (const auto& [character, name] : LATIN1) {
        if (character == c) return std::string(name);
    }
    return {};
}

}  // namespace

ModifierKey windows_modifier_key(unsigned vk) {
    switch (vk) {
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT:
            return ModifierKey::shift;
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL:
            return ModifierKey::ctrl;
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
            return ModifierKey::alt;
        default:
            return ModifierKey::none;
    }
}

std::string windows_key_name(const WindowsKey& key, HeldModifiers held) {
    const unsigned vk = key.virtual_key;
    // Modifier keys X counts as such: they carry their own name alone.
    const bool is_modifier = windows_modifier_key(vk) != ModifierKey::none || vk == VK_LWIN ||
                             vk == VK_RWIN || vk == VK_CAPITAL || vk == VK_NUMLOCK;
    std::string symbol(fixed_name(vk, key.extended));
    if (symbol.empty() && vk >= VK_F1 && vk <= VK_F24)
        symbol = "f" + std::to_string(vk - VK_F1 + 1);
    // Letters and digits name themselves in every layout that types them;
    // the rest by the character the user's layout puts on the key.
    if (symbol.empty()) symbol = layout_name(key.unshifted);
    if (symbol.empty() && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) {
        symbol = layout_name(vk);
    }
    if (symbol.empty()) {
        symbol = key.scan_code != 0 && !key.extended
                     ? "keycode_" + std::to_string(key.scan_code + 8)
                     : "keycode_" + std::to_string(vk);
    }
    return hotkey_name(symbol, held, is_modifier);
}

}  // namespace batchtool
