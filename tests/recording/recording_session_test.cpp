// The recording session without a window: real takes through the test sound
// server's microphone, and a sink that notes what the session tells, in the
// order told.
#include "recording/recording_session.h"

#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "support/core_event_loop.h"
#include "support/mic_feeder.h"
#include "support/take_replay.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;
using testing::MicFeeder;

// Every wait here is a time-out against a hang, never a measure of speed.
constexpr int LIMIT_MS = 30'000;

// The window as a recording session sees it. Each hand-over's recording is
// read at once, as the conversion would send it: "hand over: {input} ->
// {output}: {bytes read}" (or the failure to open it).
class FakeRecordingWindow final : public RecordingSink {
  public:
    void show_listening(bool listening) override {
        told.push_back(listening ? "listening" : "not listening");
    }
    void tell_recording_failure(const std::string& text) override {
        told.push_back("failure: " + text);
    }
    void hand_over(const std::string& input_filepath, Result<UniqueFd> recording,
                   const std::string& output_filepath) override {
        std::string line = "hand over: " + fs::path(input_filepath).filename().string() + " -> " +
                           fs::path(output_filepath).filename().string() + ": ";
        if (!recording) {
            line += recording.error();
        } else {
            std::string bytes;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::pread(recording->get(), buffer, sizeof buffer,
                                static_cast<off_t>(bytes.size()))) > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            handed.push_back(std::move(bytes));
            line += "read";
        }
        told.push_back(std::move(line));
    }

    std::vector<std::string> told;
    std::vector<std::string> handed;  // each recording's content, as read at the hand-over
};

std::string content_of(const fs::path& file) {
    std::string bytes;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

class RecordingSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::core_event_loop();
        ASSERT_TRUE(audio.wait_open()) << audio.error();
        session = std::make_unique<RecordingSession>(audio, sink);
    }

    std::string in(const char* name) const { return (folder.path() / name).string(); }
    bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, LIMIT_MS); }
    bool told(const std::string& line) const {
        return std::find(sink.told.begin(), sink.told.end(), line) != sink.told.end();
    }

    testing::TempFolder folder;
    AudioSystem audio;
    MicFeeder mic;
    FakeRecordingWindow sink;
    std::unique_ptr<RecordingSession> session;  // made once the event loop is there
};

// The session's own detector and held frames end the take: speech, then two
// seconds of non-speech. The control shows the end before the take is handed
// over, once, with the paths it was started for, the recording whole.
TEST_F(RecordingSessionTest, SilenceEndsTheTakeThenHandsItOverOnce) {
    session->start(in("take.wav"), in("out.wav"));
    ASSERT_TRUE(session->is_listening());
    mic.say(testing::speech_samples("The session ends this take"));

    const std::string handed = "hand over: take.wav -> out.wav: read";
    ASSERT_TRUE(wait_for([&] { return told(handed); })) << ::testing::PrintToString(sink.told);
    ASSERT_TRUE(wait_for([&] { return session->takes_held() == 0; }));
    EXPECT_EQ(sink.told, (std::vector<std::string>{"listening", "not listening", handed}));
    EXPECT_FALSE(session->is_listening());
    EXPECT_FALSE(session->is_capture_open());
    ASSERT_EQ(sink.handed.size(), 1u);
    EXPECT_TRUE(sink.handed[0] == content_of(in("take.wav")));
    EXPECT_EQ(testing::take_problem(mic.fed(), in("take.wav"), testing::TakeEnd::silence), "");
}

// A stop by hand shows at once; the poll closes the stream, and nothing is
// handed over.
TEST_F(RecordingSessionTest, AStopByHandHandsNothingOver) {
    session->start(in("take.wav"), in("out.wav"));
    mic.say(testing::speech_samples("Stopped by hand"));
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(in("take.wav")) && fs::file_size(in("take.wav")) > 44; }));
    session->stop_by_hand();
    EXPECT_FALSE(session->is_listening());
    EXPECT_EQ(sink.told, (std::vector<std::string>{"listening", "not listening"}));
    ASSERT_TRUE(wait_for([&] { return session->takes_held() == 0; }));
    EXPECT_FALSE(session->is_capture_open());
    EXPECT_EQ(sink.told, (std::vector<std::string>{"listening", "not listening"}));
}

// A start right after a take ended by silence, before its hand-over: the
// ended take is still handed over, once, with its own paths, and the new
// take listens.
TEST_F(RecordingSessionTest, AStartRightAfterTheEndStillHandsTheEndedTakeOver) {
    session->start(in("first.wav"), in("first out.wav"));
    mic.say(testing::speech_samples("First take"));
    ASSERT_TRUE(wait_for([&] { return told("not listening"); }))
        << ::testing::PrintToString(sink.told);
    session->start(in("second.wav"), in("second out.wav"));
    EXPECT_TRUE(session->is_listening());

    const std::string handed = "hand over: first.wav -> first out.wav: read";
    ASSERT_TRUE(wait_for([&] { return told(handed); })) << ::testing::PrintToString(sink.told);
    ASSERT_GE(sink.told.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sink.told.begin(), sink.told.begin() + 3),
              (std::vector<std::string>{"listening", "not listening", "listening"}));
    ASSERT_FALSE(sink.handed.empty());
    EXPECT_TRUE(sink.handed[0] == content_of(in("first.wav")));
    session->stop_by_hand();
    ASSERT_TRUE(wait_for([&] { return session->takes_held() == 0; }));
    EXPECT_EQ(std::count(sink.told.begin(), sink.told.end(), handed), 1)
        << ::testing::PrintToString(sink.told);
}

// The close: a session that goes in the middle of a take closes its stream
// and file, and tells nothing more, not even of a take that ended by silence
// and was waiting for its hand-over.
TEST_F(RecordingSessionTest, GoingInTheMiddleOfATakeClosesItAndTellsNothingMore) {
    session->start(in("take.wav"), in("out.wav"));
    mic.say(testing::speech_samples("Cut off by the close"));
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(in("take.wav")) && fs::file_size(in("take.wav")) > 44; }));
    const std::vector<std::string> before = sink.told;
    session.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.told, before);
    EXPECT_TRUE(sink.handed.empty());
    // Closed whole: a WAV file whose samples can all be read.
    const auto take = testing::read_take(in("take.wav"));
    ASSERT_TRUE(take) << take.error();
    EXPECT_FALSE(take->empty());
}

}  // namespace
}  // namespace batchtool
