// Playback and conversion as the window wires them: boxes from the playing
// thread, the output path, the result line and the log row.
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "gui_support/app_fixture.h"
#include "support/audio_fixtures.h"
#include "support/temp_folder.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

using ConversionWindowTest = AppTest;

// Runs `work` on a thread of its own, as the window's workers do, while the
// UI thread keeps handling what the worker posts.
void on_worker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60'000)) << "the work did not end";
    worker.join();
}

TEST_F(ConversionWindowTest, APlaybackFailureIsAnErrorBoxFromThePlayingThread) {
    App& a = start_app(default_options());
    write_file(work / "notes.wav", "not a sound");
    on_worker([&] { a.play_audio_from_file((work / "missing.wav").string()); });
    on_worker([&] { a.play_audio_from_file("notes.wav"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompter->boxes().size() == 2; }, kWaitLimit))
        << "boxes shown: " << prompter->boxes().size();
    const auto boxes = prompter->boxes();
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Failed to play audio: cannot open ")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("No such file or directory")));
    EXPECT_TRUE(boxes[1].text.startsWith(
        QStringLiteral("Failed to play audio: notes.wav is not a WAV file")))
        << boxes[1].text.toStdString();
}

TEST_F(ConversionWindowTest, ARecordingIsConvertedIntoItsOutputPathAndLogged) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("test-key"));  // fetches both lists
    ASSERT_TRUE(lists_fetched());
    a.voice_type.set(QStringLiteral("Adam"));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    a.output_filename.set(QStringLiteral(" hello "));
    const fs::path inputs = work / "Recordings" / "Adam" / "STS_Inputs";
    fs::create_directories(inputs);
    fs::copy_file(make_speech_file("Hello", AudioFormat::wav_pcm16, 16000), inputs / "hello.wav");
    service->clear_requests();

    on_worker([&] {
        a.send_audio((inputs / "hello.wav").string(),
                     (work / "Recordings" / "Adam" / "hello.wav").string());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_rows().size() == 1; }, kWaitLimit))
        << "no log row; result line: " << result().toStdString();
    EXPECT_EQ(result(), QStringLiteral("Audio file hello.wav saved successfully!"));
    // An STS model was selected when the row was added: its name twice.
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("hello.wav - hello.wav")});
    EXPECT_EQ(a.log.text_for("hello.wav"), " hello ");
    ASSERT_EQ(service->requests().size(), 1u);
    EXPECT_EQ(service->requests().front().path, "/v1/speech-to-speech/voice-adam-02");
    EXPECT_TRUE(fs::exists(work / "Recordings" / "Adam" / "hello.wav"));
    EXPECT_TRUE(prompter->boxes().empty());
}

}  // namespace
}  // namespace batchtool::testing
