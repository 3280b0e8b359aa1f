// The recording hotkey on the real window: real key events sent through XTEST
// to the test services' X server, whichever X client has the focus, toggle
// once on the UI thread when their name is the one in "Select Hotkey:".
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/app_fixture.h"
#include "support/mic_feeder.h"
#include "support/x_session.h"

namespace batchtool::testing {
namespace {

class HotkeyTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        clear_key_store();
    }

    // The App, with every accepted press counted where it runs.
    App& start_watched_app() {
        AppOptions options = default_options();
        options.hotkey_toggle = [this] {
            ++toggles;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_ui_thread;
        };
        return start_app(std::move(options));
    }

    void choose_hotkey(const QString& text) {
        QLineEdit* edit = app->hotkey_combobox->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        type_into(edit, text);
        ASSERT_EQ(app->selected_hotkey.text(), text);
    }

    // Sends the keys, waits until the App's hook has handled `events` more key
    // events, then lets the UI thread run what they posted. The UI thread
    // handles no event while it waits: a hook that waited for it would never
    // get there, and the guard would end the test.
    void send(const std::vector<std::string>& xdotool, std::uint64_t events) {
        const std::uint64_t target = app->hotkey_route()->events_seen() + events;
        send_keys(xdotool);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app->hotkey_route()->events_seen() < target) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "key events never arrived";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QCoreApplication::processEvents();
    }

    // Lets go of the keys with a hotkey nothing matches.
    void release(const std::vector<std::string>& xdotool, std::uint64_t events) {
        app->selected_hotkey.set(QString());
        send(xdotool, events);
    }

    int toggles = 0;
    int off_ui_thread = 0;
};

struct PressCase {
    const char* name;
    const char* hotkey;  // as typed into "Select Hotkey:"
    std::vector<std::string> down;
    std::vector<std::string> up;
    int toggles;
};

class HotkeyPress : public HotkeyTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(HotkeyPress, TogglesOnceOnTheUiThreadWhenTheNameIsTheHotkeyExactly) {
    const PressCase& c = GetParam();
    const AutoRepeatOff no_repeat;  // a key held down presses once
    App& a = start_watched_app();
    ASSERT_TRUE(a.hotkey_route()->wait_installed().has_value());
    choose_hotkey(QString::fromUtf8(c.hotkey));

    send(c.down, c.down.size() / 2);
    EXPECT_EQ(toggles, c.toggles);
    EXPECT_EQ(off_ui_thread, 0);
    release(c.up, c.up.size() / 2);
    EXPECT_EQ(toggles, c.toggles);
}

const std::vector<std::string> SHIFT_1_DOWN{"keydown", "Shift_L", "keydown", "1"};
const std::vector<std::string> SHIFT_1_UP{"keyup", "1", "keyup", "Shift_L"};

INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyPress,
    ::testing::Values(PressCase{"ArrowUp", "up", {"keydown", "Up"}, {"keyup", "Up"}, 1},
                      PressCase{"ArrowLeft", "left", {"keydown", "Left"}, {"keyup", "Left"}, 1},
                      PressCase{"F5", "f5", {"keydown", "F5"}, {"keyup", "F5"}, 1},
                      PressCase{"ShiftOne", "shift+1", SHIFT_1_DOWN, SHIFT_1_UP, 1},
                      PressCase{"AltOne",
                                "alt+1",
                                {"keydown", "Alt_L", "keydown", "1"},
                                {"keyup", "1", "keyup", "Alt_L"},
                                1},
                      PressCase{"CaseDiffers", "Up", {"keydown", "Up"}, {"keyup", "Up"}, 0},
                      PressCase{"BlankAfter", "up ", {"keydown", "Up"}, {"keyup", "Up"}, 0},
                      PressCase{"OtherKey", "up", {"keydown", "Down"}, {"keyup", "Down"}, 0},
                      PressCase{"ShiftedSymbolsName", "exclam", SHIFT_1_DOWN, SHIFT_1_UP, 0},
                      PressCase{"KeyWithoutItsModifier", "1", SHIFT_1_DOWN, SHIFT_1_UP, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotkeyTest, TheFocusedClientStillGetsEveryKeyWhileTheHotkeyToggles) {
    const AutoRepeatOff no_repeat;
    FocusedWindow other;  // another X client, holding the focus
    App& a = start_watched_app();
    ASSERT_TRUE(a.hotkey_route()->wait_installed().has_value());
    choose_hotkey(QStringLiteral("shift+1"));

    // Shift let go first: only the press is named "shift+1".
    send({"keydown", "Shift_L", "keydown", "1", "keyup", "Shift_L", "keyup", "1"}, 4);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(other.wait_for_keys(4), (std::vector<std::string>{"press Shift_L", "press exclam",
                                                                "release Shift_L", "release 1"}));
}

// The real toggle behind the key: a take starts and stops as from the button,
// while another X client keeps the focus and every key.
TEST_F(HotkeyTest, TheHotkeyStartsAndStopsATakeWhileAnotherClientHasTheFocus) {
    const AutoRepeatOff no_repeat;
    MicFeeder mic;
    FocusedWindow other;
    App& a = start_app(default_options());
    ASSERT_TRUE(a.hotkey_route()->wait_installed().has_value());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    a.voice_type.set(QStringLiteral("Rachel"));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    a.output_filename.set(QStringLiteral("by hotkey"));
    service->clear_requests();
    choose_hotkey(QStringLiteral("up"));

    // A tap: press and release within the half second toggle once.
    send({"keydown", "Up", "keyup", "Up"}, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.is_capture_open(); }, 30'000))
        << "the hotkey opened no capture";
    EXPECT_TRUE(listening(a));
    EXPECT_EQ(a.toggle_button->text(), QStringLiteral("Stop Listening"));
    // Speech with short pauses keeps the take open until the key stops it:
    // two seconds of silence would end it on their own.
    mic.say_silence(0.2);
    const auto phrase = speech_samples("One two three");
    for (int i = 0; i < 20; ++i) {
        mic.say(phrase);
        mic.say_silence(0.3);
    }
    const std::filesystem::path take = work / a.input_filepath.get();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(take, ec) > 44 + 30 * 640 && !ec;
        },
        30'000))
        << "the take's file did not grow: " << result().toStdString();

    QTest::qWait(600);  // past the half second since the accepted press
    ASSERT_TRUE(listening(a)) << "the take ended before the key could stop it";
    send({"keydown", "Up", "keyup", "Up"}, 2);
    EXPECT_FALSE(listening(a));
    EXPECT_EQ(a.toggle_button->text(), QStringLiteral("Start Listening"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.is_capture_open(); }, 30'000))
        << "the capture stayed open";
    // Every take handed over or dropped, and no conversion at work.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.takes_held() == 0 && a.workers_running() == 0; }, 30'000))
        << "takes held: " << a.takes_held() << ", workers running: " << a.workers_running();
    QCoreApplication::processEvents();
    EXPECT_EQ(service->count("POST", "/v1/speech-to-speech/"), 0u)
        << "a stop by hand sends nothing";
    EXPECT_TRUE(std::filesystem::exists(work / a.input_filepath.get()));
    EXPECT_TRUE(prompter->boxes().empty());
    EXPECT_EQ(other.wait_for_keys(4),
              (std::vector<std::string>{"press Up", "release Up", "press Up", "release Up"}));
}

TEST_F(HotkeyTest, WithoutAnXDisplayTheProgramRunsOnAndSaysSoOnce) {
    std::optional<DisplayVariable> no_display;
    no_display.emplace(std::nullopt);
    App& a = start_watched_app();
    const Status installed = a.hotkey_route()->wait_installed();
    no_display.reset();
    ASSERT_FALSE(installed.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !result().isEmpty(); }, kWaitLimit))
        << "the result line stayed empty";
    EXPECT_EQ(result(), QStringLiteral("Hotkey unavailable: no X display could be opened"));

    // The window works on, and the report does not come back.
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(result(), QStringLiteral("Please enter your API key."));
    EXPECT_EQ(toggles, 0);
}

}  // namespace
}  // namespace batchtool::testing
