// The recording hotkey on GNOME: a real gnome-shell (headless, one virtual
// monitor) with the desktop portal on a private bus, a native Wayland client
// in front holding the keyboard, and keys pressed on the desktop's keyboard.
// GNOME asks the user to confirm each new shortcut in a window of its
// settings program ("Add Keyboard Shortcuts", with Cancel and Add); the test
// answers it from the keyboard as a person would. The window itself is on
// the test's X server, where typing into the hotkey field is real key
// events; only its hotkey route talks to the desktop.
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gui_support/portal_hotkey_fixture.h"
#include "hotkey/portal_shortcut.h"
#include "probes/app_probe.h"
#include "support/gnome_session.h"

namespace batchtool::testing {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<unsigned>;
const Keys F9{GnomeSession::KEY_F9};
// The question's buttons, by their mnemonics: "_Add"; Escape closes it.
const Keys ADD{GnomeSession::KEY_LEFTALT, GnomeSession::KEY_A};
const Keys CANCEL{GnomeSession::KEY_ESC};
const std::string F9_PRESS = "press " + std::to_string(GnomeSession::KEY_F9 + 8);

class GnomeHotkeyTest : public PortalHotkeyTest {
  protected:
    void SetUp() override {
        // First: its TearDown runs after a skip too.
        AppTest::SetUp();
        const std::string missing = GnomeSession::missing_parts();
        // Debian 12's GNOME (43) has no global shortcuts; from Debian 13 on
        // the test's packages bring GNOME's, and a missing part is a fault.
        if (!missing.empty() && !GnomeSession::expected_here()) {
            GTEST_SKIP() << "no GNOME with global shortcuts on this release: " << missing;
        }
        ASSERT_EQ(missing, "") << "the GNOME desktop cannot run (scripts/packages/test-trixie.txt)";
        clear_key_store();
    }

    // The desktop's question is open in front, then answered with `keys`.
    void answer_the_question(GnomeSession& session, const Keys& keys) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.question_has_focus(); }, 60'000))
            << "the desktop asked nothing";
        EXPECT_EQ(session.portal_calls("BindShortcuts"), 1);
        EXPECT_EQ(toggles, 0);
        session.tap(keys);
    }

    bool result_becomes(const std::string& expected) {
        return QTest::qWaitFor([&] { return result() == QString::fromStdString(expected); },
                               60'000);
    }
};

TEST_F(GnomeHotkeyTest,
       AddingTheShortcutInTheDesktopsQuestionMakesF9ToggleWithAWaylandClientInFront) {
    GnomeSession session;
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    choose_hotkey(QStringLiteral("f9"));
    answer_the_question(session, ADD);
    ASSERT_TRUE(result_becomes(portal_bound_text("Press F9"))) << result().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.client_has_focus(); }, kWaitLimit))
        << "the Wayland client did not get the keyboard back";

    // A tap (Activated, then Deactivated) toggles once; the next, past the
    // half second, toggles back.
    tap(session, F9, 2);
    EXPECT_EQ(toggles, 1);
    QTest::qWait(600);
    tap(session, F9, 2);
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(off_ui_thread, 0);
    // The desktop kept the shortcut's key from the client in front.
    const std::vector<std::string> keys = session.client_keys();
    EXPECT_EQ(std::find(keys.begin(), keys.end(), F9_PRESS), keys.end()) << "the client got F9";
    // The program's id went first; one question, one binding.
    const std::vector<std::string> calls = session.portal_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Register");
    EXPECT_EQ(session.portal_calls("CreateSession"), 1);
    EXPECT_EQ(session.portal_calls("BindShortcuts"), 1);
}

TEST_F(GnomeHotkeyTest, CancellingTheDesktopsQuestionSaysWhereToSetTheKeyAndTheWindowWorksOn) {
    GnomeSession session;
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    choose_hotkey(QStringLiteral("f9"));
    answer_the_question(session, CANCEL);
    ASSERT_TRUE(result_becomes(portal_cancelled_text())) << result().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.client_has_focus(); }, kWaitLimit))
        << "the Wayland client did not get the keyboard back";

    // Nothing bound: F9 is the client's, and toggles nothing.
    const std::size_t before = session.client_keys().size();
    session.tap(F9);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> keys = session.client_keys();
            return std::find(keys.begin() + static_cast<std::ptrdiff_t>(before), keys.end(),
                             F9_PRESS) != keys.end();
        },
        20'000))
        << "F9 never reached the client";
    EXPECT_EQ(toggles, 0);
    // Asked once: Enter in the field both chooses the name and ends its
    // editing, and the second is no new question. (The route would have
    // asked at once after the answer, before F9 went through.)
    EXPECT_EQ(session.portal_calls("CreateSession"), 1);
    EXPECT_EQ(session.portal_calls("BindShortcuts"), 1);
    EXPECT_TRUE(session.client_has_focus()) << "a second question took the keyboard";
    // The window works on.
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(result(), QStringLiteral("Please enter your API key."));
}

}  // namespace
}  // namespace batchtool::testing
