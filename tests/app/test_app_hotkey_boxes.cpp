// A hotkey press while one of the program's own boxes is open: real key events
// through XTEST reach the App's hook, and the boxes (the test's, which run the
// event loop while open as real ones do) see whether the toggle ran inside
// them. Held toggles run in order once the box has closed.
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <fstream>
#include <thread>

#include "gui_support/app_fixture.h"
#include "gui_support/take_fixture.h"
#include "support/mic_feeder.h"
#include "support/x_session.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HotkeyBoxesTest : public TakeTest {
protected:
    void SetUp() override {
        TakeTest::SetUp();
        clear_key_store();
        no_repeat = std::make_unique<AutoRepeatOff>();
    }
    void TearDown() override {
        if (app) {
            if (app->is_recording) press_listen();
            EXPECT_TRUE(closed());
        }
        TakeTest::TearDown();
        no_repeat.reset();
    }

    App& ready_app() {
        App& a = TakeTest::ready_app();
        a.selected_hotkey.set(QStringLiteral("up"));
        EXPECT_TRUE(a.hotkey_route()->wait_installed().has_value());
        return a;
    }

    // A tap of the hotkey, past the half second since the last accepted one.
    // Returns once the hook has handled both events, so the toggle is posted;
    // the UI thread handles no event meanwhile.
    void tap_hotkey() {
        std::this_thread::sleep_until(last_tap_ + 600ms);
        last_tap_ = std::chrono::steady_clock::now();
        const std::uint64_t target = app->hotkey_route()->events_seen() + 2;
        send_keys({"keydown", "Up", "keyup", "Up"});
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (app->hotkey_route()->events_seen() < target) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "key events never arrived";
            std::this_thread::sleep_for(2ms);
        }
    }

    std::unique_ptr<AutoRepeatOff> no_repeat;
    std::chrono::steady_clock::time_point last_tap_{};
};

TEST_F(HotkeyBoxesTest, APressWhileTheOverwriteQuestionIsOpenAsksNoSecondQuestion) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("take"));
    fs::create_directories(work / "Recordings/Rachel");
    std::ofstream(work / "Recordings/Rachel/take.wav") << "earlier result";
    prompter->next_answer(true);  // overwrite
    bool recording_inside = true;
    prompter->while_open([&] {
        tap_hotkey();
        QCoreApplication::processEvents();
        recording_inside = a.is_recording;
    });

    press_listen();
    EXPECT_EQ(prompter->stacked(), 0) << "a box opened on top of the question";
    EXPECT_FALSE(recording_inside);
    // The answer started the take; the press, held until then, stops it.
    ASSERT_TRUE(wait_until([&] { return !a.is_recording; }));
    EXPECT_EQ(a.toggle_button->text(), START);
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("ok_cancel"));
    EXPECT_TRUE(fs::exists(work / "Recordings/Rachel/STS_Inputs/take.wav"))
        << "the take the answer started was stopped by hand, not thrown away";
}

TEST_F(HotkeyBoxesTest, APressWhileTheRegenerateQuestionIsOpenStartsNoTakeBehindIt) {
    App& a = ready_app();
    a.update_log("old.wav", "some text");
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
    prompter->next_answer(false);  // do not regenerate
    bool recording_inside = true;
    prompter->while_open([&] {
        tap_hotkey();
        QCoreApplication::processEvents();
        recording_inside = a.is_recording;
    });

    a.log_listbox->setFocus();
    a.log_listbox->setCurrentRow(0);
    QTest::keyClick(a.log_listbox, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return !prompter->boxes().empty(); }));
    EXPECT_FALSE(recording_inside) << "a take started behind the open question";
    // Once the question is answered, the held press starts the take.
    ASSERT_TRUE(wait_until([&] { return a.is_capture_open(); }));
    EXPECT_EQ(a.toggle_button->text(), STOP);
    // The row's file is missing: its playback's error box may come too.
    const auto boxes = prompter->boxes();
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("yes_no"));
}

TEST_F(HotkeyBoxesTest, PressesWhileAWarningIsOpenComeOneAfterTheOtherInOrder) {
    App& a = ready_app();
    a.language_model.set(QStringLiteral("tts-standard-v1"));
    // Two more presses while the first warning is open.
    prompter->while_open([&] {
        tap_hotkey();
        tap_hotkey();
        QCoreApplication::processEvents();
    });

    tap_hotkey();
    ASSERT_TRUE(wait_until([&] { return prompter->boxes().size() == 3; }));
    EXPECT_EQ(prompter->stacked(), 0) << "warnings stacked up";
    EXPECT_EQ(prompter->boxes(), std::vector<TestPrompter::Box>(3, STS_WARNING));
    EXPECT_FALSE(a.is_recording);
}

TEST_F(HotkeyBoxesTest, EnterOnALogRowAsksOnlyAfterTheKeyHasBeenHandled) {
    App& a = ready_app();
    a.update_log("old.wav", "some text");
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
    a.log_listbox->setFocus();
    a.log_listbox->setCurrentRow(0);

    QTest::keyClick(a.log_listbox, Qt::Key_Return);
    EXPECT_TRUE(prompter->boxes().empty()) << "the question opened inside the key's delivery";
    ASSERT_TRUE(wait_until([&] { return !prompter->boxes().empty(); }));
    EXPECT_EQ(prompter->boxes()[0].kind, QStringLiteral("yes_no"));
}

}  // namespace
}  // namespace batchtool::testing
