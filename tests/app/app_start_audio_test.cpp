// Start-up no longer waits for the audio system before the window shows; a
// playback or recording started the moment the window is up must still work,
// and the lists of a stored key arrive once the store has answered, which it is
// asked only after the window has shown.
#include <QComboBox>
#include <QMainWindow>
#include <QTest>

#include "gui_support/app_fixture.h"
#include "settings/api_key_settings.h"
#include "support/audio_streams.h"

namespace batchtool::testing {
namespace {

class StartAudioTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        clear_key_store();
        secret_tool_store("test-key");
        service->set_voices({{"Nova", "v1"}});
        service->set_models({"sts_model"});
        start_app(default_options());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
};

TEST_F(StartAudioTest, ListsOfTheStoredKeyArriveOnceTheWindowHasShown) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->start_up_key_load() == App::StartUpKeyLoad::done; }, kWaitLimit))
        << "the start-up key load did not finish";
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(service->count("GET", ""), 2u);
    EXPECT_EQ(combo_items(app->voice_combobox), QStringList({"Nova"}));
    EXPECT_EQ(combo_items(app->model_combobox), QStringList({"sts_model"}));
}

TEST_F(StartAudioTest, PlaybackStartedAsTheWindowShowsWorks) {
    const Status played = play_silence(*app->p);
    EXPECT_TRUE(played) << played.error();
}

TEST_F(StartAudioTest, RecordingStartedAsTheWindowShowsWorks) {
    const Status captured = capture_buffers(*app->p, 5);
    EXPECT_TRUE(captured) << captured.error();
}

}  // namespace
}  // namespace batchtool::testing
