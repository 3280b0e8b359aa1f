// Which hotkey events toggle (the half-second debounce, driven by a clock of
// the test's own) and the names keys report.
#include "hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace batchtool {
namespace {

struct DebounceCase {
    const char* name;
    std::vector<double> times;  // seconds on the test's clock, in order
    std::vector<bool> accepted;
};

class HotkeyDebounce : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(HotkeyDebounce, AcceptsOnlyEventsMoreThanHalfASecondAfterTheLastAccepted) {
    const DebounceCase& c = GetParam();
    double last_hotkey_time = 0;
    double last_accepted = 0;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        SCOPED_TRACE("event at " + std::to_string(c.times[i]));
        EXPECT_EQ(accept_hotkey_event(last_hotkey_time, c.times[i]), c.accepted[i]);
        if (c.accepted[i]) last_accepted = c.times[i];
        // Only an accepted event moves the time the half second counts from.
        EXPECT_EQ(last_hotkey_time, last_accepted);
    }
}

// Times are sums of binary fractions where a boundary is tested, so that
// "exactly half a second" is exact.
INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyDebounce,
    ::testing::Values(
        DebounceCase{"FirstEventAtOnce", {1000.0}, {true}},
        DebounceCase{"CountsFromTheLastAcceptedNotTheLastMatching",
                     {1000.0, 1000.4, 1000.8, 1001.2},
                     {true, false, true, false}},
        DebounceCase{"ExactlyHalfASecondIgnored", {1000.0, 1000.5}, {true, false}},
        DebounceCase{"JustOverHalfASecondAccepted", {1000.0, 1000.5 + 1.0 / 1024}, {true, true}},
        DebounceCase{"TapPressAndReleaseToggleOnce", {1000.0, 1000.125}, {true, false}},
        DebounceCase{"ReleaseOfAKeyHeldLongerToggles", {1000.0, 1001.0}, {true, true}},
        DebounceCase{"AutoRepeatOfAHeldKeyTogglesEveryHalfSecondAndMore",
                     {1000.0, 1000.625, 1000.75, 1000.875, 1001.0, 1001.125, 1001.25},
                     {true, true, false, false, false, false, true}},
        DebounceCase{
            "EarlyInTheClocksLifeTheFirstStillCounts", {0.75, 1.0, 1.5}, {true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* symbol;  // X's name of the key's unshifted symbol
    HeldModifiers held;
    bool is_modifier_key;
    const char* expected;
};

class HotkeyName : public ::testing::TestWithParam<NameCase> {};

TEST_P(HotkeyName, IsTheLowerCaseSymbolLedByTheHeldModifiers) {
    const NameCase& c = GetParam();
    EXPECT_EQ(hotkey_name(c.symbol, c.held, c.is_modifier_key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyName,
    ::testing::Values(
        NameCase{"Arrow", "Up", {}, false, "up"}, NameCase{"FunctionKey", "F5", {}, false, "f5"},
        NameCase{"Letter", "a", {}, false, "a"}, NameCase{"Space", "space", {}, false, "space"},
        NameCase{"UnderscoredName", "Page_Up", {}, false, "page_up"},
        NameCase{"ShiftOne", "1", {.shift = true}, false, "shift+1"},
        NameCase{"AltOne", "1", {.alt = true}, false, "alt+1"},
        NameCase{"CtrlF5", "F5", {.ctrl = true}, false, "ctrl+f5"},
        NameCase{
            "AllThreeInAFixedOrder", "Delete", {true, true, true}, false, "ctrl+alt+shift+delete"},
        NameCase{"ShiftKeyItselfWhileShiftIsDown", "Shift_L", {.shift = true}, true, "shift_l"},
        NameCase{"AltKeyItselfWhileShiftIsDown", "Alt_R", {.shift = true}, true, "alt_r"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool
