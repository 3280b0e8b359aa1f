// The recording hotkey on a Wayland desktop: a real KWin with the desktop
// portal on a private bus, a native Wayland client in front holding the
// keyboard, and keys pressed as a keyboard would through the compositor.
// The window itself is on the test's X server, where a person's typing into
// the hotkey field is real key events; only its hotkey route talks to the
// desktop, as it does on a Plasma session.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gui_support/portal_hotkey_fixture.h"
#include "hotkey/portal_shortcut.h"
#include "probes/app_probe.h"
#include "support/wayland_session.h"
#include "support/x_session.h"

namespace batchtool::testing {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<unsigned>;
const Keys F9{WaylandSession::KEY_F9};
const Keys CTRL_ALT_R{WaylandSession::KEY_LEFTCTRL, WaylandSession::KEY_LEFTALT,
                      WaylandSession::KEY_R};
const Keys UP{WaylandSession::KEY_UP};
const Keys F8{WaylandSession::KEY_F8};

QString text(const std::string& s) { return QString::fromStdString(s); }

class WaylandHotkeyTest : public PortalHotkeyTest {
  protected:
    void SetUp() override {
        const std::string missing = WaylandSession::missing_parts();
        if (!missing.empty()) GTEST_SKIP() << "no Wayland desktop can run here: " << missing;
        AppTest::SetUp();
        clear_key_store();
    }

    // The window shown and made active by the window manager, the keyboard
    // focus in the hotkey field with its text selected, for typing through
    // the X server.
    void focus_the_hotkey_field() {
        app->root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->root));
        send_keys({"windowactivate", "--sync", std::to_string(app->root->winId())});
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->root->isActiveWindow(); }, kWaitLimit))
            << "the window did not become active";
        app->hotkey_combobox->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return in_the_hotkey_field(); }, kWaitLimit))
            << "the hotkey field did not take the focus";
        send_keys({"key", "ctrl+a"});
    }
    bool in_the_hotkey_field() const {
        const QWidget* f = QApplication::focusWidget();
        return f != nullptr && (f == app->hotkey_combobox || app->hotkey_combobox->isAncestorOf(f));
    }
    // Types `typed` a key at a time; the field then reads `field`.
    void type(const std::string& typed, const QString& field) {
        send_keys({"type", "--delay", "30", typed});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->selected_hotkey.text() == field; }, kWaitLimit))
            << app->selected_hotkey.text().toStdString();
    }

    bool result_becomes(const std::string& expected) {
        return QTest::qWaitFor([&] { return result() == text(expected); }, 30'000);
    }

    // Waits until the route is done with `choices` more chosen names.
    void handled(std::uint64_t before, std::uint64_t choices) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return AppProbe::hotkey_route(*app).choices_handled() >= before + choices; },
            30'000))
            << "the route never finished with the name chosen";
    }

    // Taps the keys until the client gets the last of them, as the desktop
    // releases a shortcut in its own time; each tap the desktop still takes
    // reaches the route, which has let the shortcut go.
    void tap_until_the_client_gets(WaylandSession& session, const Keys& keys) {
        const std::string press = "press " + std::to_string(keys.back() + 8);
        const std::size_t before = session.client_keys().size();
        auto arrived = [&] {
            const std::vector<std::string> got = session.client_keys();
            return std::find(got.begin() + static_cast<std::ptrdiff_t>(before), got.end(), press) !=
                   got.end();
        };
        for (int tries = 0; tries < 40 && !arrived(); ++tries) {
            session.tap(keys);
            if (QTest::qWaitFor(arrived, 500)) break;
        }
        ASSERT_TRUE(arrived()) << "the desktop kept the key";
    }
};

struct BindCase {
    const char* name;
    const char* hotkey;
    Keys keys;
    const char* trigger;  // as the desktop reports it
};

class WaylandHotkeyBind : public WaylandHotkeyTest,
                          public ::testing::WithParamInterface<BindCase> {};

TEST_P(WaylandHotkeyBind, TogglesOnAndOffWithAWaylandClientInFront) {
    const BindCase& c = GetParam();
    WaylandSession session;
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    choose_hotkey(QString::fromUtf8(c.hotkey));
    ASSERT_TRUE(result_becomes(portal_bound_text(c.trigger))) << result().toStdString();

    // A tap (Activated, then Deactivated) toggles once; the next, past the
    // half second, toggles back.
    tap(session, c.keys, 2);
    EXPECT_EQ(toggles, 1);
    QTest::qWait(600);
    tap(session, c.keys, 2);
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(off_ui_thread, 0);
    // The Wayland client kept the focus all along; the desktop kept the
    // shortcut's key to itself.
    for (const std::string& key : session.client_keys()) {
        EXPECT_NE(key, "press " + std::to_string(c.keys.back() + 8)) << "the client got the key";
    }
    EXPECT_EQ(session.portal_calls("CreateSession"), 1);
    // Plasma 5.27 with its portal binds from the session's creation, and its
    // BindShortcuts would open the desktop's settings; newer ones bind there.
    EXPECT_EQ(session.portal_calls("BindShortcuts"), session.binds_with_the_session() ? 0 : 1);
    // The program's id went first, before any shortcut call; a portal
    // without a registry refuses it and changes nothing.
    const std::vector<std::string> calls = session.portal_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Register");
    EXPECT_EQ(session.portal_calls("Register"), 1);
    // Where the portal keeps ids, the desktop keeps the shortcut under the
    // program's (a path element: "local_veltaris_BatchTool"); elsewhere under
    // the session's token.
    const std::vector<std::string> owners = session.shortcut_owners();
    std::string app_id = PORTAL_APP_ID;
    std::replace_if(
        app_id.begin(), app_id.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    const std::string owner = session.portal_has_registry() ? app_id : PORTAL_SESSION_TOKEN;
    EXPECT_NE(std::find(owners.begin(), owners.end(), owner), owners.end())
        << "no shortcuts kept under " << owner;
}

INSTANTIATE_TEST_SUITE_P(Table, WaylandHotkeyBind,
                         ::testing::Values(BindCase{"F9", "f9", F9, "F9"},
                                           BindCase{"CtrlAltR", "ctrl+alt+r", CTRL_ALT_R,
                                                    "Ctrl+Alt+R"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaylandHotkeyTest, UpRegistersNothingAndTheResultLineSaysWhy) {
    WaylandSession session;
    secret_tool_store("test-key");  // start-up fetches both lists and reports them
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    // The key is read once the window shows; its lists report after that.
    ASSERT_TRUE(show_and_load_key());
    ASSERT_TRUE(lists_fetched());
    // The start value "up", told again after the lists' reports, which would
    // otherwise have replaced it.
    ASSERT_TRUE(result_becomes(portal_needs_combination_text())) << result().toStdString();
    EXPECT_EQ(a.api_key.text(), QStringLiteral("test-key"));
    EXPECT_EQ(service->count("GET", "/v1/models"), 1u);
    EXPECT_EQ(session.portal_calls("CreateSession"), 0);

    // Up still reaches the program in front, and toggles nothing here: with
    // no session made the desktop holds no shortcut whose events could come,
    // and the route has seen none.
    const std::uint64_t events_before = AppProbe::hotkey_route(a).events_seen();
    session.tap(UP);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.client_keys().size() >= 2; }, 20'000))
        << "keys the client saw: " << session.client_keys().size();
    EXPECT_EQ(session.client_keys(), (std::vector<std::string>{"press 111", "release 111"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(AppProbe::hotkey_route(a).events_seen(), events_before);
    EXPECT_EQ(toggles, 0);

    // A letter or shift+digit is refused the same way once chosen.
    a.result_label->setText(QString());
    type_into(a.hotkey_combobox->lineEdit(), QStringLiteral("x"));  // "upx"
    QTest::keyClick(a.hotkey_combobox->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(result_becomes(portal_needs_combination_text()));
    EXPECT_EQ(session.portal_calls("CreateSession"), 0);
}

// ---- The start value's report among the start-up's own fetches ----------------

struct StartUpReportCase {
    const char* name;
    bool portal;            // false: the desktop offers none, and the X hook runs
    bool desktop_late;      // the desktop answers only once the key load has ended
    const char* slow_list;  // held at the service until the desktop has answered
};

void PrintTo(const StartUpReportCase& c, std::ostream* os) { *os << c.name; }

class StartUpReport : public WaylandHotkeyTest,
                      public ::testing::WithParamInterface<StartUpReportCase> {};

// A settings file and a key file: start-up fetches both lists with the key
// once the store has answered. Whenever the desktop's answer about the start
// value "up" comes among the key load and the lists' outcomes, the result
// line ends on it.
TEST_P(StartUpReport, TheHotkeysReportComesAfterTheStartUpsFetches) {
    const StartUpReportCase& c = GetParam();
    std::ofstream(work / "config.txt") << "\nAdam\ntts_multi_v2\n";
    std::ofstream(work / "api_key.txt") << "test-key\n";
    service->set_voices({{"Adam", "v1"}});
    service->set_models({"tts_multi_v2"});
    service->hold_lists(std::string(c.slow_list));
    WaylandSession session({.compositor = c.portal, .portal = c.portal});
    if (c.desktop_late) session.pause_bus();
    App& a = start_on(session);
    ASSERT_TRUE(show_and_load_key());
    EXPECT_EQ(a.api_key.text(), QStringLiteral("test-key"));
    // The held list's request has come: the key load's fetches are out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->count("GET", c.slow_list) == 1; }, 30'000))
        << "the slow list was never asked for";
    if (c.desktop_late) {
        EXPECT_EQ(AppProbe::hotkey_route(a).choices_handled(), 0u);
        session.resume_bus();
    }
    // The route reports what it did with the start value before it counts
    // it as handled; what it posted then has run after the wait.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return AppProbe::hotkey_route(a).choices_handled() >= 1; }, 30'000))
        << "the route handled no choice";
    QCoreApplication::processEvents();

    service->hold_lists(std::nullopt);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(result(), text(c.portal ? portal_needs_combination_text() : portal_missing_text()));
    EXPECT_EQ(service->count("GET", "/v1/voices"), 1u);
    EXPECT_EQ(service->count("GET", "/v1/models"), 1u);
    EXPECT_EQ(combo_items(a.voice_combobox), QStringList{QStringLiteral("Adam")});
    EXPECT_EQ(combo_items(a.model_combobox), QStringList{QStringLiteral("tts_multi_v2")});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUpReport,
    ::testing::Values(
        StartUpReportCase{"PortalAtOnceVoicesSlow", true, false, "/v1/voices"},
        StartUpReportCase{"PortalAfterTheKeyLoadVoicesSlow", true, true, "/v1/voices"},
        StartUpReportCase{"PortalAfterTheKeyLoadModelsSlow", true, true, "/v1/models"},
        StartUpReportCase{"NoPortalAtOnceModelsSlow", false, false, "/v1/models"},
        StartUpReportCase{"NoPortalAfterTheKeyLoadVoicesSlow", false, true, "/v1/voices"},
        StartUpReportCase{"NoPortalAfterTheKeyLoadModelsSlow", false, true, "/v1/models"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaylandHotkeyTest, ChangingTheFieldRegistersTheNewKeyOnceAndDropsTheOld) {
    WaylandSession session;
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    choose_hotkey(QStringLiteral("f9"));
    ASSERT_TRUE(result_becomes(portal_bound_text("F9"))) << result().toStdString();

    // Typed a key at a time, with the pauses of a person thinking (each
    // longer than a second): nothing is registered until Enter, then the
    // whole name once ("ctrl+a" on the way would take Ctrl+A from every
    // program).
    focus_the_hotkey_field();
    type("ctrl+a", QStringLiteral("ctrl+a"));
    QTest::qWait(1500);
    type("lt+r", QStringLiteral("ctrl+alt+r"));
    QTest::qWait(1500);
    send_keys({"key", "Return"});
    ASSERT_TRUE(result_becomes(portal_bound_text("Ctrl+Alt+R")))
        << result().toStdString() << ", sessions made: " << session.portal_calls("CreateSession");
    // The bus shows the calls in the order made: once the registration's
    // first call is there, so is everything before it.
    const std::string chosen = "toggle-recording-ctrl+alt+r";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> ids = session.shortcut_ids_asked();
            return std::find(ids.begin(), ids.end(), chosen) != ids.end();
        },
        kWaitLimit))
        << "the chosen shortcut was never asked for";
    EXPECT_EQ(session.shortcut_ids_asked(),
              (std::vector<std::string>{"toggle-recording-f9", "toggle-recording-ctrl+alt+r"}));
    EXPECT_EQ(session.portal_calls("CreateSession"), 2);
    // The new session has the old one's path: it was asked for only once the
    // old one's close was answered, or the old one's end could end it in the
    // portal while the desktop kept its key.
    const std::vector<std::string> steps{"CreateSession", "Close", "Close answered",
                                         "CreateSession"};
    EXPECT_EQ(session.session_steps(), steps);

    tap(session, CTRL_ALT_R, 2);
    EXPECT_EQ(toggles, 1);
    QLineEdit* edit = a.hotkey_combobox->lineEdit();
    // F9 is the desktop's no more: it reaches the client, toggling nothing.
    // The modifiers' releases of the taps above may still be on their way to
    // the client, so F9's own events are picked out of what comes.
    const std::size_t before = session.client_keys().size();
    session.tap(F9);
    auto f9_events = [&] {
        const std::vector<std::string> keys = session.client_keys();
        std::vector<std::string> f9;
        for (std::size_t i = before; i < keys.size(); ++i) {
            if (keys[i].ends_with(" 75")) f9.push_back(keys[i]);
        }
        return f9;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return f9_events().size() >= 2; }, 20'000))
        << "F9 events: " << f9_events().size();
    EXPECT_EQ(f9_events(), (std::vector<std::string>{"press 75", "release 75"}));
    EXPECT_EQ(toggles, 1);

    // Back to a name the desktop must not be given: the shortcut goes.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    type_into(edit, QStringLiteral("shift+1"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(result_becomes(portal_needs_combination_text()));
    tap_until_the_client_gets(session, CTRL_ALT_R);
    EXPECT_EQ(toggles, 1);
}

TEST_F(WaylandHotkeyTest, AChoiceFromTheListOrLeavingTheFieldRegistersIt) {
    WaylandSession session;
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    // Picked from the drop-down's open list with the keyboard.
    focus_the_hotkey_field();
    QComboBox* combo = a.hotkey_combobox;
    ASSERT_EQ(combo->findText(QStringLiteral("alt+1")), 5);
    send_keys({"key", "alt+Down"});
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, kWaitLimit)) << "no list shown";
    send_keys({"key", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(result_becomes(portal_bound_text("Alt+1"))) << result().toStdString();
    EXPECT_EQ(a.selected_hotkey.text(), QStringLiteral("alt+1"));
    EXPECT_EQ(session.portal_calls("CreateSession"), 1);

    // Typed, then left for the next field.
    focus_the_hotkey_field();
    type("f8", QStringLiteral("f8"));
    send_keys({"key", "Tab"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !in_the_hotkey_field(); }, kWaitLimit))
        << "Tab kept the focus";
    ASSERT_TRUE(result_becomes(portal_bound_text("F8"))) << result().toStdString();
    EXPECT_EQ(session.portal_calls("CreateSession"), 2);
}

TEST_F(WaylandHotkeyTest, WithoutAPortalTheXHookRunsAndTheResultLineSaysItSeesOnlyX11Windows) {
    const AutoRepeatOff no_repeat;
    WaylandSession session({.compositor = false, .portal = false});
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    ASSERT_TRUE(result_becomes(portal_missing_text())) << result().toStdString();

    // The X hook (on the test's X server) still toggles for an X key.
    const std::uint64_t target = AppProbe::hotkey_route(a).events_seen() + 2;
    send_keys({"keydown", "Up", "keyup", "Up"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return AppProbe::hotkey_route(a).events_seen() >= target; }, 20'000))
        << "shortcut events never arrived";
    QCoreApplication::processEvents();
    EXPECT_EQ(toggles, 1);
}

TEST_F(WaylandHotkeyTest, APortalThatGoesAwayEndsTheHotkeyWithAReportAndTheWindowWorksOn) {
    WaylandSession session;
    App& a = start_on(session);
    ASSERT_TRUE(AppProbe::hotkey_route(a).wait_installed().has_value());
    choose_hotkey(QStringLiteral("f9"));
    ASSERT_TRUE(result_becomes(portal_bound_text("F9"))) << result().toStdString();

    session.kill_portal();
    ASSERT_TRUE(result_becomes(portal_gone_text())) << result().toStdString();
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(result(), QStringLiteral("Please enter your API key."));
    // A new name registers nothing more: F8 stays the focused client's, and
    // toggles nothing.
    const std::uint64_t before = AppProbe::hotkey_route(a).choices_handled();
    choose_hotkey(QStringLiteral("f8"));
    handled(before, 1);
    EXPECT_EQ(session.portal_calls("CreateSession"), 1);
    tap_until_the_client_gets(session, F8);
    EXPECT_EQ(session.portal_calls("CreateSession"), 1);
    EXPECT_EQ(toggles, 0);
}

}  // namespace
}  // namespace batchtool::testing
