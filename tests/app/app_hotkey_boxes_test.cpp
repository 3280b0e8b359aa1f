// A hotkey press while one of the program's own boxes is open: real key events
// through XTEST reach the App's hook, and the boxes (the test's, which run the
// event loop while open as real ones do) see whether the toggle ran inside
// them. A press made while a box is open is dropped: it runs neither inside
// the box nor once the box has closed.
#include <QCoreApplication>
#include <QListWidget>
#include <QMetaObject>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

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
            if (listening(*app)) press_listen();
            EXPECT_TRUE(closed());
        }
        TakeTest::TearDown();
        no_repeat.reset();
    }

    // Counts the presses whose toggle ran, so that a test can tell a press
    // that toggled from one that was dropped.
    App& ready_app() {
        AppOptions options = default_options();
        options.hotkey_toggle = [this] {
            ++toggles_run;
            app->toggle_recording();
        };
        App& a = TakeTest::ready_app(std::move(options));
        a.selected_hotkey.set(QStringLiteral("up"));
        EXPECT_TRUE(a.hotkey_route()->wait_installed().has_value());
        return a;
    }

    // Waits until no box is open, then runs what was posted to the UI thread
    // before: every press the hook has handled by then has either toggled
    // (counted in toggles_run) or been dropped.
    bool presses_handled() {
        if (!QTest::qWaitFor([&] { return !prompter->is_open(); }, kWaitLimit)) return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    }

    // A tap of the hotkey, past the half second since the hook handled the
    // last one (however long xdotool took to start, the half second counts
    // from there). Returns once the hook has handled both events, so the
    // toggle is posted; the UI thread handles no event meanwhile.
    void tap_hotkey() {
        std::this_thread::sleep_until(last_tap_handled_ + 600ms);
        const std::uint64_t target = app->hotkey_route()->events_seen() + 2;
        send_keys({"keydown", "Up", "keyup", "Up"});
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (app->hotkey_route()->events_seen() < target) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "key events never arrived";
            std::this_thread::sleep_for(2ms);
        }
        last_tap_handled_ = std::chrono::steady_clock::now();
    }

    std::unique_ptr<AutoRepeatOff> no_repeat;
    int toggles_run = 0;  // UI thread
    std::chrono::steady_clock::time_point last_tap_handled_{};
};

// Work handed to the tracker while a box or picker is open never runs, not
// even once the box has closed and the event loop has run what was posted.
TEST(TrackingPrompterTest, WorkThatComesWhileABoxIsOpenIsDroppedForGood) {
    const std::vector<std::pair<const char*, std::function<void(TrackingPrompter&)>>> opens = {
        {"warning",
         [](TrackingPrompter& p) { p.warning(QStringLiteral("t"), QStringLiteral("x")); }},
        {"question",
         [](TrackingPrompter& p) {
             (void)p.ask_ok_cancel(QStringLiteral("t"), QStringLiteral("x"));
         }},
        {"file picker", [](TrackingPrompter& p) { (void)p.choose_open_file(CSV_FILTER); }},
        {"folder picker", [](TrackingPrompter& p) { (void)p.choose_folder(); }},
    };
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        auto inner = std::make_shared<TestPrompter>();
        TrackingPrompter boxes(inner);
        int runs = 0;
        bool ran_inside = true;
        bool ran_posted = true;
        QObject context;
        inner->while_open([&] {
            ran_inside = boxes.run_unless_open([&] { ++runs; });
            // Posted work reaches the tracker inside the box's event loop.
            QMetaObject::invokeMethod(
                &context, [&] { ran_posted = boxes.run_unless_open([&] { ++runs; }); },
                Qt::QueuedConnection);
        });
        open(boxes);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(ran_inside);
        EXPECT_FALSE(ran_posted);
        EXPECT_EQ(runs, 0) << "work that came while the box was open ran after it";
        EXPECT_FALSE(boxes.is_open());
        // With every box closed, work runs at once.
        EXPECT_TRUE(boxes.run_unless_open([&] { ++runs; }));
        EXPECT_EQ(runs, 1);
    }
}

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
        recording_inside = listening(a);
    });

    press_listen();
    EXPECT_EQ(prompter->stacked(), 0) << "a box opened on top of the question";
    EXPECT_FALSE(recording_inside);
    ASSERT_TRUE(presses_handled()) << "a box stayed open";
    // The answer started the take; the press made at the question does not
    // stop it.
    EXPECT_TRUE(listening(a));
    EXPECT_EQ(a.toggle_button->text(), STOP);
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("ok_cancel"));
    press_listen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listening(a); }, kWaitLimit))
        << "the take did not stop";
    EXPECT_EQ(a.toggle_button->text(), START);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(fs::exists(work / "Recordings/Rachel/STS_Inputs/take.wav"))
        << "the take the answer started was stopped by hand, not thrown away";
    EXPECT_EQ(toggles_run, 0) << "the press made at the question toggled after it";
}

TEST_F(HotkeyBoxesTest, APressWhileTheRegenerateQuestionIsOpenStartsNoTake) {
    App& a = ready_app();
    a.update_log("old.wav", "some text");
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.log_listbox->count() == 1; }, kWaitLimit))
        << "the log row never showed";
    prompter->next_answer(false);  // do not regenerate
    bool recording_inside = true;
    prompter->while_open([&] {
        tap_hotkey();
        QCoreApplication::processEvents();
        recording_inside = listening(a);
    });

    a.log_listbox->setFocus();
    a.log_listbox->setCurrentRow(0);
    QTest::keyClick(a.log_listbox, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->boxes().empty(); }, kWaitLimit))
        << "no question opened";
    EXPECT_FALSE(recording_inside) << "a take started behind the open question";
    ASSERT_TRUE(presses_handled()) << "a box stayed open";
    // The row's file is missing: its playback's error box may come too.
    ASSERT_TRUE(settled());
    EXPECT_EQ(toggles_run, 0) << "the press made at the question toggled after it";
    EXPECT_FALSE(fs::exists(work / "Recordings/Rachel/STS_Inputs")) << "a take was made";
    EXPECT_EQ(a.toggle_button->text(), START);
    const auto boxes = prompter->boxes();
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("yes_no"));
}

TEST_F(HotkeyBoxesTest, PressesWhileAWarningIsOpenAreDroppedAndTheNextPressIsTaken) {
    App& a = ready_app();
    a.language_model.set(QStringLiteral("tts-standard-v1"));
    // Two more presses while the first warning is open.
    prompter->while_open([&] {
        tap_hotkey();
        tap_hotkey();
        QCoreApplication::processEvents();
    });

    tap_hotkey();
    ASSERT_TRUE(presses_handled()) << "a box stayed open";
    QCoreApplication::processEvents();
    EXPECT_EQ(prompter->boxes(), std::vector<TestPrompter::Box>{STS_WARNING});
    EXPECT_EQ(toggles_run, 1);
    // A press made once the warning has been answered toggles again.
    tap_hotkey();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return prompter->boxes().size() == 2 && !prompter->is_open(); }, kWaitLimit))
        << "boxes shown: " << prompter->boxes().size() << ", a box open: " << prompter->is_open();
    EXPECT_EQ(prompter->stacked(), 0) << "warnings stacked up";
    EXPECT_EQ(prompter->boxes(), std::vector<TestPrompter::Box>(2, STS_WARNING));
    EXPECT_EQ(toggles_run, 2);
    EXPECT_FALSE(listening(a));
}

// The press comes while the warning is open, and the warning is answered
// before the window has caught up with it: it is dropped all the same.
TEST_F(HotkeyBoxesTest, APressJustBeforeTheWarningIsAnsweredIsDropped) {
    App& a = ready_app();
    a.language_model.set(QStringLiteral("tts-standard-v1"));
    prompter->while_open_then_answer([&] { tap_hotkey(); });

    tap_hotkey();
    ASSERT_TRUE(presses_handled()) << "a box stayed open";
    // What was posted before the box closed has run.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(toggles_run, 1) << "the press made at the warning toggled after it";
    EXPECT_EQ(prompter->boxes(), std::vector<TestPrompter::Box>{STS_WARNING});
}

// Three presses while the box of "Generate Audio" says that an STS model is
// chosen, then OK: nothing is recorded and nothing reaches the service.
TEST_F(HotkeyBoxesTest, PressesWhileAWorkersWarningIsOpenStartNoTake) {
    App& a = ready_app();
    a.text_entry_box->setPlainText(QStringLiteral("Hello"));
    prompter->while_open([&] {
        for (int i = 0; i < 3; ++i) tap_hotkey();
        QCoreApplication::processEvents();
    });

    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    ASSERT_TRUE(presses_handled()) << "a box stayed open";
    ASSERT_TRUE(settled());
    EXPECT_EQ(toggles_run, 0) << "a press made at the warning toggled after it";
    EXPECT_EQ(a.toggle_button->text(), START);
    EXPECT_TRUE(sts_requests().empty());
    EXPECT_FALSE(fs::exists(work / "Recordings/Rachel/STS_Inputs"));
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("warning"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("text-to-speech")))
        << boxes[0].text.toStdString();
}

TEST_F(HotkeyBoxesTest, APressWhileTheCsvPickerIsOpenIsDropped) {
    App& a = ready_app();
    // A text-to-speech model: the batch opens its picker, and a press's
    // toggle would answer with a warning box.
    a.language_model.set(QStringLiteral("tts-standard-v1"));
    bool boxed_inside = true;
    prompter->while_open([&] {
        tap_hotkey();
        QCoreApplication::processEvents();
        boxed_inside = !prompter->boxes().empty();
    });

    QTest::mouseClick(a.batch_generate_button, Qt::LeftButton);  // the picker is cancelled
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !prompter->filters().empty() && !prompter->is_open(); }, kWaitLimit))
        << "the picker was not shown and closed";
    ASSERT_TRUE(presses_handled()) << "a box stayed open";
    ASSERT_TRUE(settled());
    EXPECT_EQ(prompter->filters().size(), 1u) << "the picker was not the one open";
    EXPECT_FALSE(boxed_inside) << "the toggle ran inside the open picker";
    EXPECT_EQ(prompter->stacked(), 0) << "a box opened on top of the picker";
    EXPECT_EQ(toggles_run, 0) << "the press made at the picker toggled after it";
    EXPECT_TRUE(prompter->boxes().empty());
    EXPECT_FALSE(listening(a));
}

TEST_F(HotkeyBoxesTest, EnterOnALogRowAsksOnlyAfterTheKeyHasBeenHandled) {
    App& a = ready_app();
    a.update_log("old.wav", "some text");
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.log_listbox->count() == 1; }, kWaitLimit))
        << "the log row never showed";
    a.log_listbox->setFocus();
    a.log_listbox->setCurrentRow(0);

    QTest::keyClick(a.log_listbox, Qt::Key_Return);
    EXPECT_TRUE(prompter->boxes().empty()) << "the question opened inside the key's delivery";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->boxes().empty(); }, kWaitLimit))
        << "no question opened after the key";
    EXPECT_EQ(prompter->boxes()[0].kind, QStringLiteral("yes_no"));
}

}  // namespace
}  // namespace batchtool::testing
