// A machine without any sound input: this program runs with a sound
// configuration that offers no device at all.
#include <QPushButton>
#include <QTest>
#include <thread>

#include "gui_support/app_fixture.h"
#include "support/audio_fixtures.h"
#include "support/temp_folder.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(AppTest, NoMicrophoneIsAnErrorAndTheWindowIsBackToIdle) {
    App& a = start_app(default_options());
    a.voice_type.set(QStringLiteral("Rachel"));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    a.output_filename.set(QStringLiteral("take"));

    QTest::mouseClick(a.toggle_button, Qt::LeftButton);

    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The recording could not be started: ")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(a.toggle_button->text(), QStringLiteral("Start Listening"));
    EXPECT_FALSE(listening(a));
    EXPECT_FALSE(a.is_capture_open());
    // The folders stay; the empty take made for the recording does not.
    EXPECT_TRUE(fs::is_directory(work / "Recordings/Rachel/STS_Inputs"));
    EXPECT_FALSE(fs::exists(work / "Recordings/Rachel/STS_Inputs/take.wav"));

    // Pressing again tries again, with the same outcome.
    prompter->clear();
    QTest::mouseClick(a.toggle_button, Qt::LeftButton);
    EXPECT_EQ(prompter->boxes().size(), 1u);
    EXPECT_EQ(a.toggle_button->text(), QStringLiteral("Start Listening"));
}

// A start that fails must not cost the recording an earlier take left under
// the same name: regeneration from the log sends that recording, and falls
// back to text-to-speech once it is gone.
TEST_F(AppTest, AStartThatFailsLeavesTheEarlierTakeOfTheSameName) {
    App& a = start_app(default_options());
    a.voice_type.set(QStringLiteral("Rachel"));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    a.output_filename.set(QStringLiteral("take"));
    const fs::path inputs = work / "Recordings/Rachel/STS_Inputs";
    fs::create_directories(inputs);
    fs::copy_file(make_speech_file("An earlier take", AudioFormat::wav_pcm16, 16000),
                  inputs / "take.wav");
    const std::string earlier = file_content(inputs / "take.wav");
    ASSERT_FALSE(earlier.empty());

    QTest::mouseClick(a.toggle_button, Qt::LeftButton);

    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The recording could not be started: ")))
        << boxes[0].text.toStdString();
    EXPECT_FALSE(a.is_capture_open());
    EXPECT_TRUE(file_content(inputs / "take.wav") == earlier) << "the earlier take was touched";
    EXPECT_EQ(entry_names(inputs), std::vector<std::string>{"take.wav"})
        << "something of the failed start was left beside it";
}

// A converted take that cannot be played (there is no output device either):
// playback says so in its own box, and the conversion still reports and logs.
TEST_F(AppTest, AReplyThatCannotBePlayedIsStillReportedAndLogged) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    a.voice_type.set(QStringLiteral("Rachel"));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    a.output_filename.set(QStringLiteral("unheard"));
    fs::create_directories(work / "Recordings/Rachel/STS_Inputs");
    const fs::path input = "Recordings/Rachel/STS_Inputs/unheard.wav";
    fs::copy_file(make_speech_file("Nobody will hear this", AudioFormat::wav_pcm16, 16000),
                  work / input);
    const fs::path output = "Recordings/Rachel/unheard.wav";
    service->clear_requests();

    // As the end of a take hands it over: on a worker, with the take's paths.
    std::thread worker([&] { a.send_audio(input.string(), output.string()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log_rows().isEmpty(); }, kWaitLimit))
        << "no log row; result line: " << result().toStdString();
    worker.join();

    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Failed to play audio: ")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(result(), QStringLiteral("Audio file unheard.wav saved successfully!"));
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("unheard.wav - unheard.wav")});
    EXPECT_EQ(service->count("POST", "/v1/speech-to-speech/"), 1u);
    const auto saved = read_audio_info(work / output);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_GT(saved->frames, 0);
}

}  // namespace
}  // namespace batchtool::testing
