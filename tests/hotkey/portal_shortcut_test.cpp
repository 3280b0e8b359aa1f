// The Wayland route's rules, driven directly: which hotkey names the desktop
// may be given and as which trigger, which session uses it, which portal
// calls register it, and when the shortcut is registered again.
#include "hotkey/portal_shortcut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace batchtool {
namespace {

// One hotkey name in the hook's spelling and the trigger it must turn into.
struct TriggerCase {
    const char* name;
    const char* hotkey;
    const char* trigger;  // null: not given to the desktop
};

class PortalTrigger : public ::testing::TestWithParam<TriggerCase> {};

// A name that may not be registered gives no value at all, which callers can tell apart from a
// trigger.
TEST_P(PortalTrigger, OnlyFunctionKeysAndCtrlOrAltCombinationsGetATrigger) {
    const TriggerCase& c = GetParam();
    const std::optional<std::string> trigger = portal_trigger(c.hotkey);
    if (c.trigger == nullptr) {
        // The streamed part is evaluated only when the check fails, that is when a trigger is
        // present, so the dereference never meets an empty optional.
        EXPECT_FALSE(trigger.has_value()) << *trigger;
    } else {
        ASSERT_TRUE(trigger.has_value());
        EXPECT_EQ(*trigger, c.trigger);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortalTrigger,
    ::testing::Values(
        TriggerCase{"FunctionKey", "f9", "F9"}, TriggerCase{"HighestFunctionKey", "f35", "F35"},
        TriggerCase{"ShiftedFunctionKey", "shift+f5", "SHIFT+F5"},
        TriggerCase{"CtrlAltLetter", "ctrl+alt+r", "CTRL+ALT+r"},
        TriggerCase{"AltDigit", "alt+1", "ALT+1"},
        TriggerCase{"CtrlArrowKeepsXsSpelling", "ctrl+up", "CTRL+Up"},
        TriggerCase{"CtrlShiftPageDown", "ctrl+shift+page_down", "CTRL+SHIFT+Page_Down"},
        TriggerCase{"AltBackspace", "alt+backspace", "ALT+BackSpace"},
        TriggerCase{"CtrlLowerCaseSymbolName", "ctrl+minus", "CTRL+minus"},
        TriggerCase{"StartValueArrow", "up", nullptr}, TriggerCase{"Letter", "a", nullptr},
        TriggerCase{"Digit", "1", nullptr}, TriggerCase{"ShiftDigit", "shift+1", nullptr},
        TriggerCase{"ShiftLetter", "shift+r", nullptr},
        TriggerCase{"ModifierAlone", "ctrl+", nullptr},
        TriggerCase{"ModifiersOutOfTheHooksOrder", "alt+ctrl+r", nullptr},
        TriggerCase{"CaseTheHookNeverReports", "Ctrl+Alt+R", nullptr},
        TriggerCase{"BlankAfter", "f9 ", nullptr}, TriggerCase{"NoFunctionKeyZero", "f0", nullptr},
        TriggerCase{"NoFunctionKeyThirtySix", "f36", nullptr},
        TriggerCase{"LeadingZero", "f09", nullptr}, TriggerCase{"LetterF", "f", nullptr},
        TriggerCase{"Empty", "", nullptr}, TriggerCase{"NonAscii", "ctrl+\xc3\xa9", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionCase {
    const char* name;
    // The rows fill this by position: the Wayland display's name first, then the session type.
    SessionEnvironment env;
    bool wayland;
};

class PortalSession : public ::testing::TestWithParam<SessionCase> {};

// Either sign alone is enough for Wayland: a display name or the session type "wayland". With
// neither, as with "x11" or nothing set, the answer is no.
TEST_P(PortalSession, ChoosesTheRoute) {
    const SessionCase& c = GetParam();
    EXPECT_EQ(c.env.is_wayland(), c.wayland);
}

INSTANTIATE_TEST_SUITE_P(Table, PortalSession,
                         ::testing::Values(SessionCase{"X11", {"", "x11"}, false},
                                           SessionCase{"NothingSet", {"", ""}, false},
                                           SessionCase{
                                               "WaylandDisplayOnly", {"wayland-0", ""}, true},
                                           SessionCase{"SessionTypeOnly", {"", "wayland"}, true},
                                           SessionCase{"Both", {"wayland-0", "wayland"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The application id is the desktop file's name: the desktop finds the
// program's name and icon through it.
TEST(PortalAppId, NamesTheDesktopFileThePackageInstalls) {
    const std::filesystem::path desktop_file = std::filesystem::path(BATCHTOOL_SOURCE_DIR) /
                                               "packaging" /
                                               (std::string(PORTAL_APP_ID) + ".desktop");
    EXPECT_TRUE(std::filesystem::exists(desktop_file)) << desktop_file;
}

// The calls of one registration, each chosen from the portal's answer to the
// one before, as the desktops answer them.
using Call = PortalBinding::Call;
using End = PortalBinding::End;
using Listed = std::optional<std::vector<ListedShortcut>>;
// The id handed to the binding under test. It ends in the hotkey's name, so shortcuts for other
// names in a list differ from it only in that ending.
const char* const ID = "toggle-recording-f9";

// One answer from the portal and what the binding must do with it. Code 0 is success, 1 means the
// user cancelled, and 2 is any other failure.
struct Answer {
    std::uint32_t code;
    // No value means that the answer held no list, which differs from a list without entries:
    // after a successful BindShortcuts the first leads to another ListShortcuts.
    Listed listed;
    // Text of an error from the call itself. After BindShortcuts it is passed on as the reason, as
    // "No such method" is, while code 2 without such a text gives "not confirmed".
    const char* error;
    // What comes next.
    End end;
    // Compared only while end is none. Rows that end the registration put {} here merely to reach
    // the two fields after it, which are compared only at an end.
    Call call = Call::create_session;
    const char* trigger_description = "";
    const char* why = "";
};

struct BindingCase {
    const char* name;
    std::vector<Answer> answers;  // to CreateSession first, then to each call asked for
};

class PortalBindingSteps : public ::testing::TestWithParam<BindingCase> {};

// Plays the portal: each answer in the row goes to the binding, and the call it then asks for is
// what the next answer replies to. The row must run out exactly when the binding reports an end.
TEST_P(PortalBindingSteps, CallsBindShortcutsOnlyWhereTheSessionDidNotBind) {
    PortalBinding binding(ID);
    Call made = PortalBinding::first();
    EXPECT_EQ(made, Call::create_session);
    const std::vector<Answer>& answers = GetParam().answers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i + 1));
        const Answer& a = answers[i];
        // The binding remembers whether BindShortcuts has succeeded, so the same answer can mean
        // two things. An empty list before it leads to bind_shortcuts; an empty list after it ends
        // as bound, with no key assigned yet.
        const PortalBinding::Next next = binding.answered(a.code, a.listed, a.error);
        ASSERT_EQ(next.end, a.end);
        if (next.end == End::none) {
            EXPECT_EQ(next.call, a.call);
            // Stops a row that is too short; without it the loop would simply end and the test
            // would pass with the registration unfinished.
            ASSERT_LT(i + 1, answers.size()) << "a call is asked for, the table has no answer";
        } else {
            EXPECT_EQ(next.trigger_description, a.trigger_description);
            EXPECT_EQ(next.why, a.why);
            // Catches the opposite case, where answers are left over after the binding has already
            // ended.
            EXPECT_EQ(i + 1, answers.size()) << "the registration ended early";
        }
    }
}

const Listed NONE = std::nullopt;
const Listed EMPTY = std::vector<ListedShortcut>{};
// Puts a shortcut with another id first, so a binding that took the first entry would report
// "Ctrl+A" instead of the trigger given here.
Listed listing(const char* trigger) {
    return std::vector<ListedShortcut>{{"toggle-recording-ctrl+a", "Ctrl+A"}, {ID, trigger}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortalBindingSteps,
    ::testing::Values(
        // Plasma 5.27 with its portal: bound with the session; its
        // BindShortcuts would open the desktop's settings.
        BindingCase{"BoundWithTheSession",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, listing("F9"), "", End::bound, {}, "F9"}}},
        // Plasma 6 (a portal that drops the session's shortcuts), GNOME
        // after the user confirms.
        BindingCase{"BoundByBindShortcuts",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {0, listing("F9"), "", End::bound, {}, "F9"}}},
        BindingCase{"AnotherShortcutListedIsNotThisOne",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, std::vector<ListedShortcut>{{"toggle-recording-f8", "F8"}}, "", End::none,
                      Call::bind_shortcuts},
                     {0, listing("F9"), "", End::bound, {}, "F9"}}},
        BindingCase{"AListRefusedBeforeBindingIsNoRefusal",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {2, NONE, "", End::none, Call::bind_shortcuts},
                     {0, NONE, "", End::none, Call::list_shortcuts},
                     {0, listing("Ctrl+Alt+R"), "", End::bound, {}, "Ctrl+Alt+R"}}},
        BindingCase{"BoundWithNoKeyYet",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {0, EMPTY, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::bound, {}, ""}}},
        BindingCase{"TheUserCancels",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {1, NONE, "", End::cancelled}}},
        // GNOME 48: the dialog's Add answers a failure code with the
        // shortcut bound and listed; its Cancel a failure with no list.
        BindingCase{"BoundThoughTheAnswerSaysFailure",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {2, listing("Press F9"), "", End::bound, {}, "Press F9"}}},
        BindingCase{"AFailureListingAnotherShortcutIsNoBinding",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {2, std::vector<ListedShortcut>{{"toggle-recording-f8", "Press F8"}}, "",
                      End::cancelled}}},
        BindingCase{"AFailureWithoutAListIsACancelledQuestion",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {2, NONE, "", End::cancelled}}},
        BindingCase{"BindShortcutsErrs",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {2, NONE, "No such method", End::refused, {}, "", "No such method"}}},
        BindingCase{"NoSession", {{2, NONE, "", End::refused, {}, "", "no session"}}},
        BindingCase{"NoListAfterBinding",
                    {{0, NONE, "", End::none, Call::list_shortcuts},
                     {0, EMPTY, "", End::none, Call::bind_shortcuts},
                     {0, NONE, "", End::none, Call::list_shortcuts},
                     {2, NONE, "", End::refused, {}, "", "no list of its shortcuts"}}}),
    [](const auto& info) { return std::string(info.param.name); });

using Step = PortalRegistration::Step;

// One hotkey name settled on, with the decision it must bring. The trigger stays empty except for
// a bind, since the other steps hand nothing to the desktop.
struct Settle {
    const char* name;
    Step step;
    const char* trigger = "";
    bool succeeds = true;  // for a bind: whether the desktop took it
};

// The settles of a row run in order on one registration, so each expected step depends on those
// before it.
struct RegistrationCase {
    const char* name;
    std::vector<Settle> settles;
};

class PortalRegistrationSteps : public ::testing::TestWithParam<RegistrationCase> {};

// The registration only decides; the test carries out each decision as the route would and reports
// the result back through dropped and bound. The next decision rests on those reports.
TEST_P(PortalRegistrationSteps, RegistersEachNewValidNameOnceAndDropsItForAnInvalidOne) {
    PortalRegistration registration;
    // The name that should be registered now, kept by the test itself and compared after every
    // settle.
    std::optional<std::string> bound;
    for (const Settle& s : GetParam().settles) {
        SCOPED_TRACE(s.name);
        const PortalRegistration::Decision decision = registration.settle(s.name);
        EXPECT_EQ(decision.step, s.step);
        EXPECT_EQ(decision.trigger, s.trigger);
        // What the route does with each decision.
        switch (decision.step) {
            case Step::bind:
                // The old registration goes before the new one is tried. If the new one then
                // fails, no name is left bound, and settling on the same name again gives bind
                // rather than keep.
                registration.dropped();
                if (s.succeeds) {
                    registration.bound(s.name);
                    bound = s.name;
                } else {
                    bound.reset();
                }
                break;
            // Comes when an invalid name follows a registered one. After dropped, a further
            // invalid name gives plain refuse, as "a" does after "shift+1" in the table.
            case Step::unbind_refuse:
                registration.dropped();
                bound.reset();
                break;
            // Neither step changes the state: keep leaves the current name registered, and refuse
            // comes only when no name is registered.
            case Step::keep:
            case Step::refuse:
                break;
        }
        // Shortcut events are reported under the registered name only.
        EXPECT_EQ(registration.bound_name(), bound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortalRegistrationSteps,
    ::testing::Values(
        RegistrationCase{"StartValueRegistersNothing",
                         {{"up", Step::refuse}, {"up", Step::refuse}}},
        RegistrationCase{"SameNameAgainKeepsTheRegistration",
                         {{"f9", Step::bind, "F9"}, {"f9", Step::keep}, {"f9", Step::keep}}},
        RegistrationCase{"NewNameRegistersAgain",
                         {{"f9", Step::bind, "F9"},
                          {"ctrl+alt+r", Step::bind, "CTRL+ALT+r"},
                          {"f9", Step::bind, "F9"}}},
        RegistrationCase{"InvalidNameDropsTheRegistrationOnce",
                         {{"f9", Step::bind, "F9"},
                          {"shift+1", Step::unbind_refuse},
                          {"a", Step::refuse},
                          {"f9", Step::bind, "F9"}}},
        RegistrationCase{"AFailedRegistrationIsTriedAgainForTheSameName",
                         {{"f9", Step::bind, "F9", false}, {"f9", Step::bind, "F9"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortalTexts, TheRefusalNamesWhatWorksAndTheFallbackSaysWhatTheHotkeySees) {
    const std::string refusal = portal_needs_combination_text();
    EXPECT_NE(refusal.find("Wayland"), std::string::npos);
    EXPECT_NE(refusal.find("f9"), std::string::npos);
    EXPECT_NE(refusal.find("ctrl+alt+r"), std::string::npos);
    for (const std::string& fallback : {portal_missing_text(), portal_refused_text("cancelled")}) {
        EXPECT_NE(fallback.find("only sees keys typed into X11 windows"), std::string::npos)
            << fallback;
    }
    // A cancelled question says where the key can be set instead.
    const std::string cancelled = portal_cancelled_text();
    EXPECT_NE(cancelled.find("Settings"), std::string::npos) << cancelled;
    EXPECT_NE(cancelled.find("Choose the key again"), std::string::npos) << cancelled;
    EXPECT_EQ(portal_bound_text("F9"), "Hotkey registered with the desktop: F9");
}

}  // namespace
}  // namespace batchtool

namespace batchtool {
namespace {

// A desktop keeps the key it once gave an id, whatever trigger is asked for
// later: a new name needs an id of its own, and an old name finds its key again.
TEST(PortalShortcutId, EachNameHasItsOwnIdAndKeepsIt) {
    // One registration serves all three settles, so the id for "f9" is asked for again after
    // another name has been bound in between.
    PortalRegistration registration;
    const std::string f9 = registration.settle("f9").id;
    registration.bound("f9");
    const std::string ctrl_alt_r = registration.settle("ctrl+alt+r").id;
    registration.bound("ctrl+alt+r");
    EXPECT_NE(f9, ctrl_alt_r);
    // The id must depend on the name and not on a counter or on the order of settles; otherwise
    // the desktop would treat a return to "f9" as a new shortcut.
    EXPECT_EQ(registration.settle("f9").id, f9);
    // A match at position 0 means that the id starts with this text. The part that tells names
    // apart comes after it.
    EXPECT_EQ(f9.rfind("toggle-recording", 0), 0u) << f9;
}

}  // namespace
}  // namespace batchtool
