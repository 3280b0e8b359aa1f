// Recording from the microphone through the real window: the listen button,
// the target check and its boxes, the automatic stop after a held pause, the
// stop by hand and a microphone that stalls. The microphone is the test sound
// server's pipe source, fed with espeak-ng speech at real-time pace.
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "gui_support/app_fixture.h"
#include "gui_support/take_fixture.h"
#include "support/audio_fixtures.h"
#include "support/mic_feeder.h"
#include "support/speaker_monitor.h"
#include "support/take_replay.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds two probes to the take fixture: the path of the take the window last planned, and a count
// that shows whether a closed take still holds a descriptor. Most cases run the same way:
// ready_app(), set the fields, press_listen(), then check the boxes, the button text and the
// folders. A case that leaves a take running stops it and checks closed() before it ends.
class RecordingTest : public TakeTest {
  protected:
    // With no output path set this is relative, such as Recordings/Rachel/STS_Inputs/take one.wav,
    // so callers put work in front. Read it after the press that starts the take, because the next
    // start replaces the value.
    fs::path input_file() const { return app->input_filepath.get(); }

    // Event descriptors this process holds: a take has one while it is open.
    static int open_event_descriptors() {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // The kernel shows an eventfd as a link with exactly this text. A descriptor that
            // can't be read gives an empty path through the error_code overload, so it is left out
            // of the count instead of throwing. The descriptor that the directory iterator opens
            // for itself links to a directory and doesn't match either.
            if (fs::read_symlink(e.path(), ec) == "anon_inode:[eventfd]") ++n;
        }
        return n;
    }
};

// ---- Checks before a take ----------------------------------------------------

class NotAnStsModel : public RecordingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotAnStsModel, OnlyWarnsAndStartsNothing) {
    App& a = ready_app();
    a.language_model.set(QString::fromUtf8(GetParam()));
    press_listen();
    EXPECT_EQ(prompter->boxes(), std::vector{STS_WARNING});
    EXPECT_EQ(button(), START);
    EXPECT_FALSE(listening(a));
    // The voice is set but its folder is missing, so the model check comes before any folder is
    // made.
    EXPECT_FALSE(fs::exists(work / "Recordings" / "Rachel"));
}

INSTANTIATE_TEST_SUITE_P(Models, NotAnStsModel, ::testing::Values("", "tts-standard-v1"));

// The model is checked on a press that would stop as well as on one that would start. With a
// text-to-speech model chosen, the second press brings up the warning and the take goes on with
// its capture open.
TEST_F(RecordingTest, ATtsModelCannotStopARunningTakeEither) {
    App& a = ready_app();
    press_listen();
    ASSERT_EQ(button(), STOP);
    a.language_model.set(QStringLiteral("tts-standard-v1"));
    press_listen();
    EXPECT_EQ(prompter->boxes(), std::vector{STS_WARNING});
    EXPECT_EQ(button(), STOP);
    EXPECT_TRUE(listening(a));
    EXPECT_TRUE(a.is_capture_open());
    // The model has to be a speech-to-speech one again before the button can end the take.
    a.language_model.set(STS_MODEL);
    press_listen();
    EXPECT_EQ(button(), START);
    EXPECT_TRUE(closed());
}

TEST_F(RecordingTest, NoVoiceIsAnErrorAndNothingIsCreated) {
    App& a = ready_app();
    // A voice of blanks alone counts as no voice.
    a.voice_type.set(QStringLiteral("   "));
    press_listen();
    EXPECT_EQ(prompter->boxes(),
              std::vector<TestPrompter::Box>({{QStringLiteral("error"), QStringLiteral("Error"),
                                               QStringLiteral("Please select a voice type.")}}));
    EXPECT_EQ(button(), START);
    // is_empty throws on a missing path, so this also requires that Recordings itself is still
    // there.
    EXPECT_TRUE(fs::is_empty(work / "Recordings"));
}

TEST_F(RecordingTest, AVoiceThatIsNoFolderNameIsRefusedWithoutAnOutputPath) {
    App& a = ready_app();
    // Joined to Recordings, this voice would resolve to work/escape, which is why that path is
    // checked below along with Recordings itself.
    a.voice_type.set(QStringLiteral("../escape"));
    press_listen();
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("../escape"))) << boxes[0].text.toStdString();
    EXPECT_EQ(button(), START);
    EXPECT_FALSE(fs::exists(work / "escape"));
    EXPECT_TRUE(fs::is_empty(work / "Recordings"));
}

// An "Output Filename" that is no plain file name would put the take and its
// result into another folder, or nowhere: refused in the words text-to-speech
// uses for it, before a folder is made, a sound taken or a request sent.
struct OutputNameCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A std::string and not a char pointer, so that a case can carry a NUL inside the name.
    std::string typed;
    bool output_path_set;
    const char* message;  // empty: the name is fine and the take starts
};

class OutputNameCheck : public RecordingTest,
                        public ::testing::WithParamInterface<OutputNameCase> {};

TEST_P(OutputNameCheck, ANameThatIsNotOneFileIsRefusedBeforeTheTake) {
    const OutputNameCase& c = GetParam();
    App& a = ready_app();
    // The folder the take would use. It doesn't exist beforehand, so its absence after a refusal
    // shows that the name was checked before any folder was made.
    const fs::path folder = c.output_path_set ? work / "out" : work / "Recordings" / "Rachel";
    if (c.output_path_set) a.output_path.set(QString::fromStdString(folder.string()));
    // The length is passed along because fromUtf8 with a bare pointer stops at the first NUL: the
    // six bytes of the Nul case would arrive as plain "take" and be accepted.
    a.output_filename.set(QString::fromUtf8(c.typed.data(), static_cast<int>(c.typed.size())));

    press_listen();

    if (std::string_view(c.message).empty()) {
        EXPECT_TRUE(prompter->boxes().empty());
        EXPECT_EQ(button(), STOP);
        // The typed text is used unchanged for the file name, which works because the one accepted
        // case has no blanks around it. A new accepted case with outer blanks would need them
        // trimmed here.
        EXPECT_TRUE(fs::is_regular_file(folder / "STS_Inputs" / (c.typed + ".wav")));
        press_listen();
        EXPECT_TRUE(closed());
        return;
    }
    EXPECT_EQ(prompter->boxes(),
              std::vector<TestPrompter::Box>({{QStringLiteral("error"), QStringLiteral("Error"),
                                               QString::fromUtf8(c.message)}}));
    EXPECT_EQ(button(), START);
    EXPECT_FALSE(listening(a));
    EXPECT_FALSE(a.is_capture_open());
    EXPECT_EQ(a.takes_held(), 0);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(work / "Recordings"));
    // The requests are counted after the app has settled, so that one sent late would still show
    // up.
    ASSERT_TRUE(settled());
    EXPECT_EQ(service->count("POST", STS_PATH), 0u);
}

const char* const SLASH_IN_NAME =
    "The file name cannot contain \"/\"; choose the folder with \"Select Output Path\".";
const char* const DOTS_FOR_NAME = "The file name cannot be \".\" or \"..\".";

// The length limit covers the extension: 252 letters plus the 4 bytes of ".wav" make 256, one more
// than the 255 allowed. The blanks around ".." are trimmed before the check, so that case gets the
// same message as a bare dot name. "..take.." passes because dots are refused only when they are
// the whole name.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputNameCheck,
    ::testing::Values(
        OutputNameCase{"SubFolder", "sub/take6", false, SLASH_IN_NAME},
        OutputNameCase{"OutOfTheOutputPath", "../x", true, SLASH_IN_NAME},
        OutputNameCase{"Backslash", "sub\\take6", false,
                       "The file name cannot contain \"\\\"; choose the folder with \"Select "
                       "Output Path\"."},
        OutputNameCase{"Dot", ".", false, DOTS_FOR_NAME},
        OutputNameCase{"DotDotWithBlanksAround", "  ..  ", true, DOTS_FOR_NAME},
        OutputNameCase{"Nul", std::string("take\0x", 6), false,
                       "The file name cannot contain a NUL character."},
        OutputNameCase{"TooLongWithWav", std::string(252, 'a'), false,
                       "The file name is too long: with \".wav\" it may have at most 255 bytes."},
        OutputNameCase{"DotsInsideAName", "..take..", true, ""}),
    [](const ::testing::TestParamInfo<OutputNameCase>& info) { return info.param.name; });

// Outer blanks are dropped and the inner one is kept: "  take one  " becomes "take one.wav". Both
// paths are held relative to the working folder, and the take's file exists as soon as the press
// returns.
TEST_F(RecordingTest, NoOutputPathRecordsIntoTheVoiceFolder) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("  take one  "));
    press_listen();
    ASSERT_EQ(button(), STOP);
    EXPECT_EQ(a.output_filepath.get(), "Recordings/Rachel/take one.wav");
    EXPECT_EQ(a.input_filepath.get(), "Recordings/Rachel/STS_Inputs/take one.wav");
    EXPECT_TRUE(fs::is_regular_file(work / "Recordings/Rachel/STS_Inputs/take one.wav"));
    press_listen();
    EXPECT_TRUE(closed());
}

struct OverwriteCase {
    const char* name;
    bool output_path_set;
    bool answer_ok;
};

class OverwriteQuestion : public RecordingTest,
                          public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteQuestion, NamesTheVoiceAndCancelKeepsTheFolders) {
    const OverwriteCase& c = GetParam();
    App& a = ready_app();
    // The last folder of the output path is "deep", yet the expected question says 'Rachel': the
    // box names the voice, not the folder that holds the file.
    const fs::path folder =
        c.output_path_set ? work / "out" / "deep" : work / "Recordings" / "Rachel";
    if (c.output_path_set) a.output_path.set(QString::fromStdString(folder.string()));
    a.output_filename.set(QStringLiteral("take"));
    fs::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the press looks for it.
    std::ofstream(folder / "take.wav") << "earlier result";
    // The paths of an earlier take stay when the new one is cancelled.
    a.output_filepath.set("earlier/out.wav");
    a.input_filepath.set("earlier/STS_Inputs/out.wav");
    // The answer must be set before the press, since the question is asked and answered within it.
    prompter->next_answer(c.answer_ok);

    press_listen();
    EXPECT_EQ(prompter->boxes(),
              std::vector<TestPrompter::Box>(
                  {{QStringLiteral("ok_cancel"), QStringLiteral("Warning"),
                    QStringLiteral("A file named 'take.wav' already exists in the 'Rachel' folder. "
                                   "Do you want to overwrite it?")}}));
    // The inputs folder is there after either answer. What cancelling leaves out is the take's
    // file, checked at the end.
    EXPECT_TRUE(fs::is_directory(folder / "STS_Inputs"));
    if (c.answer_ok) {
        EXPECT_EQ(button(), STOP);
        EXPECT_EQ(a.output_filepath.get(), (folder / "take.wav").string());
        press_listen();
        EXPECT_TRUE(closed());
    } else {
        EXPECT_EQ(button(), START);
        EXPECT_FALSE(listening(a));
        EXPECT_FALSE(a.is_capture_open());
        EXPECT_EQ(a.output_filepath.get(), "earlier/out.wav");
        EXPECT_EQ(a.input_filepath.get(), "earlier/STS_Inputs/out.wav");
        EXPECT_TRUE(fs::is_empty(folder / "STS_Inputs"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, OverwriteQuestion,
                         ::testing::Values(OverwriteCase{"VoiceFolderCancel", false, false},
                                           OverwriteCase{"OutputPathCancel", true, false},
                                           OverwriteCase{"OutputPathOk", true, true}),
                         [](const ::testing::TestParamInfo<OverwriteCase>& info) {
                             return info.param.name;
                         });

// ---- Takes -------------------------------------------------------------------

TEST_F(RecordingTest, StopByHandKeepsTheSpeechAndSendsNothing) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("by hand"));
    // Taken before the first press, as the baseline for the count after the take has closed.
    const int idle_descriptors = open_event_descriptors();
    press_listen();
    ASSERT_EQ(button(), STOP);
    mic->say_silence(0.2);
    mic->say(speech_samples("Counting one two three four five six seven"));
    const fs::path take_file = work / input_file();
    // Collects the evidence for hand_stop_problem(): the file's growth against the samples fed
    // while the take runs, then the amount fed at the moment of the stop.
    HandStop stop;
    const auto look = [&] { return seen_now(take_file, [&] { return mic->fed().size(); }); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Every poll of the wait adds a look, and the wait ends once the take value passes 30
            // * 320 = 9600. The stop therefore falls in a take that already has content.
            stop.seen.push_back(look());
            return stop.seen.back().take > 30 * 320;
        },
        kTakeLimit))
        << "the take's file did not grow; result line: " << result().toStdString();

    // Read before the press, so that sound fed while the stop is being handled is not counted as
    // fed before it.
    stop.fed_at_stop = mic->fed().size();
    press_listen();
    EXPECT_EQ(button(), START) << "the button reads Start Listening at once";
    EXPECT_FALSE(listening(a));
    ASSERT_TRUE(closed());
    ASSERT_TRUE(settled());
    EXPECT_EQ(service->count("POST", STS_PATH), 0u);
    EXPECT_EQ(open_event_descriptors(), idle_descriptors) << "the closed take holds none";

    // The helper returns a description of what is wrong, so an empty string is a pass and a
    // failure prints its reason. It reads the file after closed() has held, when the take is no
    // longer being written.
    EXPECT_EQ(hand_stop_problem(mic->fed(), take_file, stop), "");
}

TEST_F(RecordingTest, SilenceEndsTheTakeOnItsOwn) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("auto"));
    press_listen();
    ASSERT_EQ(button(), STOP);
    mic->say_silence(0.2);
    mic->say(speech_samples("The quick brown fox"));
    mic->say_silence(1.0);
    mic->say(speech_samples("jumps over the dog"));

    // The test doesn't press the button again, so the label has to change back without it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button() == START; }, kTakeLimit))
        << "the silence did not end the take";
    EXPECT_FALSE(listening(a));
    ASSERT_TRUE(closed());
    EXPECT_EQ(take_problem(mic->fed(), work / input_file(), TakeEnd::silence), "");
}

TEST_F(RecordingTest, AStalledMicrophoneDoesNotFreezeTheStop) {
    App& a = ready_app();
    press_listen();
    ASSERT_EQ(button(), STOP);
    mic->pause(true);
    QTest::qWait(300);  // the stream runs dry
    press_listen();
    EXPECT_EQ(button(), START);
    EXPECT_TRUE(closed()) << "the stop hangs on the stalled source";
    // The source stays paused until the take has closed, so the close can't have been helped by
    // fresh sound.
    mic->pause(false);
    // The window goes on: a new take starts and ends by hand.
    press_listen();
    EXPECT_EQ(button(), STOP);
    EXPECT_TRUE(a.is_capture_open());
    press_listen();
    EXPECT_TRUE(closed());
}

TEST_F(RecordingTest, AStartBeforeThePollClosesThePreviousTakeFirst) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("first"));
    press_listen();
    // Kept now, because starting the second take replaces the path in the window.
    const fs::path first = work / input_file();
    // Stop and start again in the same moment, before any poll has run.
    press_listen();
    a.output_filename.set(QStringLiteral("second"));
    press_listen();
    EXPECT_EQ(button(), STOP);
    EXPECT_TRUE(a.is_capture_open());
    EXPECT_NE(work / input_file(), first);
    // Only the second take's file is still open.
    const auto open_files = [] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(e.path(), ec);
            // A descriptor that has gone since the listing can't be read and is skipped.
            if (!ec) files.push_back(target);
        }
        return files;
    }();
    // The links under /proc/self/fd hold resolved absolute paths, so the expected path is made
    // canonical before comparing. canonical() throws when the file is missing, so this also
    // requires that the first take's file was kept.
    EXPECT_EQ(std::count(open_files.begin(), open_files.end(), fs::canonical(first)), 0);
    EXPECT_EQ(std::count(open_files.begin(), open_files.end(), fs::canonical(work / input_file())),
              1);
    press_listen();
    EXPECT_TRUE(closed());
    ASSERT_TRUE(settled());
    EXPECT_EQ(service->count("POST", STS_PATH), 0u);
}

// ---- The hand-over to the conversion -------------------------------------------

TEST_F(RecordingTest, AnAutomaticStopSendsTheTakeOnceThenPlaysAndLogsTheReply) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("spoken"));
    // Listening starts before the take, so the reply can't be played before the monitor is there.
    SpeakerMonitor speakers;
    const int idle_descriptors = open_event_descriptors();
    press_listen();
    mic->say_silence(0.2);
    mic->say(speech_samples("Please convert this sentence"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return button() == START; }, kTakeLimit))
        << "the take did not end on its own";
    // A second wait is needed because the button changes back when the take ends, while the log
    // row appears after the conversion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log_rows().isEmpty(); }, kTakeLimit))
        << "no log row; result line: " << result().toStdString();
    EXPECT_EQ(result(), QStringLiteral("Audio file spoken.wav saved successfully!"));
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("spoken.wav - spoken.wav")});

    const fs::path take_file = work / "Recordings/Rachel/STS_Inputs/spoken.wav";
    EXPECT_EQ(take_problem(mic->fed(), take_file, TakeEnd::silence), "");
    const auto requests = sts_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, STS_PATH + "voice-rachel-01");
    // part() gives a pointer that may be null, so it is asserted before the fields are read.
    const RecordedPart* audio = part(requests[0], "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->filename, "spoken.wav");
    EXPECT_EQ(audio->content_type, "audio/wav");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print the whole audio as bytes.
    EXPECT_TRUE(audio->content == file_bytes(take_file)) << "the whole, closed take was sent";
    EXPECT_TRUE(fs::is_regular_file(work / "Recordings/Rachel/spoken.wav"));
    EXPECT_TRUE(heard(monitor_channel(speakers.so_far(), 0)).has_value())
        << "the reply reached the speakers";

    // Counted again once everything has settled, to catch a second request sent after the log row
    // appeared.
    ASSERT_TRUE(settled());
    EXPECT_EQ(sts_requests().size(), 1u) << "exactly one conversion";
    EXPECT_EQ(open_event_descriptors(), idle_descriptors) << "the converted take holds none";
}

TEST_F(RecordingTest, AStartRightAfterAnAutomaticStopStillSendsTheEndedTake) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("first"));
    press_listen();
    mic->say_silence(0.2);
    mic->say(speech_samples("The first take"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button() == START; }, kTakeLimit))
        << "the first take did not end on its own";
    // Before the hand-over falls due, a new take with a new name.
    a.output_filename.set(QStringLiteral("second"));
    // This start sets new input and output paths in the window while the first take still waits to
    // be sent. The ended take must therefore go out with the paths it was planned with: first.wav
    // is expected in the request, the log and the result folder.
    press_listen();
    EXPECT_EQ(button(), STOP);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !log_rows().isEmpty(); }, kTakeLimit))
        << "no log row; result line: " << result().toStdString();
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("first.wav - first.wav")});
    const auto requests = sts_requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedPart* audio = part(requests[0], "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->filename, "first.wav");
    EXPECT_TRUE(audio->content == file_bytes(work / "Recordings/Rachel/STS_Inputs/first.wav"));
    EXPECT_TRUE(fs::is_regular_file(work / "Recordings/Rachel/first.wav"))
        << "the ended take's result goes where that take planned it";
    // The second take is still running here, so no result may carry its name.
    EXPECT_FALSE(fs::exists(work / "Recordings/Rachel/second.wav"));

    press_listen();  // the second take, stopped by hand
    EXPECT_TRUE(closed());
    ASSERT_TRUE(settled());
    // Still the one request of the first take: stopping the second by hand adds none.
    EXPECT_EQ(sts_requests().size(), 1u);
}

}  // namespace
}  // namespace batchtool::testing
