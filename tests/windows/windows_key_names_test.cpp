// The Windows hook's key names against the names the X hook gives the same
// keys on Linux, so that a hotkey typed in the field matches on both.
#include "hotkey/windows_key_names.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

namespace batchtool {
namespace {

struct KeyCase {
    const char* label;
    WindowsKey key;
    HeldModifiers held;
    std::string name;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.label; }

class WindowsKeyNames : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WindowsKeyNames, AreTheXHooksNames) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(windows_key_name(c.key, c.held), c.name);
}

constexpr HeldModifiers NONE{};
constexpr HeldModifiers SHIFT{.shift = true};
constexpr HeldModifiers CTRL_ALT{.ctrl = true, .alt = true};
constexpr HeldModifiers ALL{.ctrl = true, .alt = true, .shift = true};

// Scan codes and characters as a US layout gives them, unless the label says
// otherwise.
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowsKeyNames,
    ::testing::Values(
        KeyCase{"ArrowUp", {VK_UP, 0x48, true, 0}, NONE, "up"},
        KeyCase{"ArrowDown", {VK_DOWN, 0x50, true, 0}, NONE, "down"},
        KeyCase{"ArrowLeft", {VK_LEFT, 0x4b, true, 0}, NONE, "left"},
        KeyCase{"ArrowRight", {VK_RIGHT, 0x4d, true, 0}, NONE, "right"},
        KeyCase{"F9", {VK_F9, 0x43, false, 0}, NONE, "f9"},
        KeyCase{"F24", {VK_F24, 0x76, false, 0}, NONE, "f24"},
        KeyCase{
            "ShiftOneIsTheDigitNotTheExclamationMark", {'1', 0x02, false, U'1'}, SHIFT, "shift+1"},
        KeyCase{"CtrlAltR", {'R', 0x13, false, U'r'}, CTRL_ALT, "ctrl+alt+r"},
        KeyCase{"ModifiersInTheXOrder", {'R', 0x13, false, U'r'}, ALL, "ctrl+alt+shift+r"},
        KeyCase{"LetterIsLowerCase", {'A', 0x1e, false, U'a'}, NONE, "a"},
        KeyCase{"ShiftItselfHasItsOwnNameAlone", {VK_LSHIFT, 0x2a, false, 0}, SHIFT, "shift_l"},
        KeyCase{"RightAlt", {VK_RMENU, 0x38, true, 0}, CTRL_ALT, "alt_r"},
        KeyCase{"LeftControl", {VK_LCONTROL, 0x1d, false, 0}, NONE, "control_l"},
        KeyCase{"RightControl", {VK_RCONTROL, 0x1d, true, 0}, NONE, "control_r"},
        KeyCase{"SuperIsAModifierInX", {VK_LWIN, 0x5b, true, 0}, CTRL_ALT, "super_l"},
        KeyCase{"CapsLockIsAModifierInX", {VK_CAPITAL, 0x3a, false, 0}, SHIFT, "caps_lock"},
        KeyCase{"ScrollLockIsNot", {VK_SCROLL, 0x46, false, 0}, SHIFT, "shift+scroll_lock"},
        KeyCase{"Space", {VK_SPACE, 0x39, false, U' '}, NONE, "space"},
        KeyCase{"Return", {VK_RETURN, 0x1c, false, U'\r'}, NONE, "return"},
        KeyCase{"KeypadEnter", {VK_RETURN, 0x1c, true, U'\r'}, NONE, "kp_enter"},
        KeyCase{"Escape", {VK_ESCAPE, 0x01, false, 0x1b}, NONE, "escape"},
        KeyCase{"Backspace", {VK_BACK, 0x0e, false, 0x08}, NONE, "backspace"},
        KeyCase{"PageUpIsPrior", {VK_PRIOR, 0x49, true, 0}, NONE, "prior"},
        KeyCase{"PageDownIsNext", {VK_NEXT, 0x51, true, 0}, NONE, "next"},
        KeyCase{"Delete", {VK_DELETE, 0x53, true, 0}, CTRL_ALT, "ctrl+alt+delete"},
        // X names a keypad key by its level without Num Lock, whatever the
        // lock's state; Windows gives the digit with Num Lock on, the
        // cursor key (not extended) with it off.
        KeyCase{"KeypadSevenWithNumLock", {VK_NUMPAD7, 0x47, false, U'7'}, NONE, "kp_home"},
        KeyCase{"KeypadSevenWithoutNumLock", {VK_HOME, 0x47, false, 0}, NONE, "kp_home"},
        KeyCase{"KeypadEightWithoutNumLock", {VK_UP, 0x48, false, 0}, NONE, "kp_up"},
        KeyCase{"KeypadFive", {VK_CLEAR, 0x4c, false, 0}, NONE, "kp_begin"},
        KeyCase{"KeypadPlus", {VK_ADD, 0x4e, false, U'+'}, NONE, "kp_add"},
        KeyCase{"Minus", {VK_OEM_MINUS, 0x0c, false, U'-'}, SHIFT, "shift+minus"},
        KeyCase{"Grave", {VK_OEM_3, 0x29, false, U'`'}, NONE, "grave"},
        KeyCase{"BracketLeft", {VK_OEM_4, 0x1a, false, U'['}, NONE, "bracketleft"},
        // A German layout: the key right of 0 types ß, the one right of L ö.
        KeyCase{"GermanSharpS", {VK_OEM_4, 0x0c, false, U'ß'}, NONE, "ssharp"},
        KeyCase{"GermanOUmlaut", {VK_OEM_3, 0x27, false, U'ö'}, ALL, "ctrl+alt+shift+odiaeresis"},
        // A French layout: the digit row types symbols unshifted; X names
        // the symbol, as here.
        KeyCase{"FrenchAmpersandOnOne", {'1', 0x02, false, U'&'}, SHIFT, "shift+ampersand"},
        KeyCase{"NoNameIsTheXKeyCode", {VK_OEM_102, 0x56, false, 0}, NONE, "keycode_94"},
        KeyCase{"NoNameWithModifiers", {0xe8, 0x73, false, 0}, CTRL_ALT, "ctrl+alt+keycode_123"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace batchtool
