// A take through the real microphone path: the test sound server's pipe
// source, fed at real-time pace, PortAudio's input stream and the WAV file.
#include "recording/capture_stream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/audio_system.h"
#include "audio/sound_file.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "support/audio_fixtures.h"
#include "support/mic_feeder.h"
#include "support/take_replay.h"
#include "support/temp_folder.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const take_killed_child;
}  // namespace built_program

namespace batchtool {
namespace {

using namespace std::chrono_literals;
using testing::MicFeeder;

// Every wait here is a time-out against a hang, never a measure of speed.
constexpr auto LIMIT = 30s;

bool readable_within(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

class CaptureStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(audio.wait_open()) << audio.error(); }

    Result<std::unique_ptr<CaptureStream>> start() {
        is_recording = true;
        frames.reset();
        return CaptureStream::start(audio, file(), {vad, frames, is_recording});
    }

    std::filesystem::path file() const { return folder.path() / "take.wav"; }

    testing::TempFolder folder;
    AudioSystem audio;
    VoiceActivityDetector vad{2};
    SpeechFrames frames{100};
    std::atomic<bool> is_recording{false};
    MicFeeder mic;
};

TEST_F(CaptureStreamTest, SilenceEndsTheTakeWithSpeechAndTheHeldPauseOnly) {
    auto capture = start();
    ASSERT_TRUE(capture) << capture.error();
    // The stream runs before the speech comes: the take keeps all of it.
    const std::size_t running_by = mic.fed().size();
    const auto first = testing::speech_samples("Seven green apples");
    mic.say_silence(0.3);
    mic.say(first);
    mic.say_silence(1.5);  // a pause the take drops
    const auto second = testing::speech_samples("and one blue pear");
    mic.say(second);

    ASSERT_TRUE(readable_within((*capture)->recorder().ended_fd(), LIMIT));
    EXPECT_TRUE((*capture)->recorder().ended_by_silence());
    EXPECT_FALSE(is_recording) << "the callback clears the flag at the stop";
    ASSERT_TRUE((*capture)->stop_and_close());
    EXPECT_TRUE((*capture)->closed_intact());
    EXPECT_TRUE((*capture)->stop_and_close()) << "a second stop is harmless";

    EXPECT_EQ(testing::take_problem(mic.fed(), file(), testing::TakeEnd::silence, running_by), "");
    // The pause between the phrases was dropped, not taken for the end: the
    // take's last sound is the end of the second phrase, to within the few
    // frames of fading voice the detector may judge as quiet.
    const auto take = testing::read_take(file());
    ASSERT_TRUE(take) << take.error();
    const auto fed = mic.fed();
    constexpr std::ptrdiff_t N = SpeechFrames::FRAME_SAMPLES;
    const auto second_at = std::search(fed.begin(), fed.end(), second.begin(), second.end());
    ASSERT_NE(second_at, fed.end());
    const std::ptrdiff_t second_end = second_at - fed.begin() + std::ssize(second);
    // Past the kept speech come the 100 held frames; before them, the
    // detector's hangover may have kept frames of digital silence.
    auto sound_end = take->end() - 100 * N;
    while (sound_end - take->begin() >= N &&
           std::all_of(sound_end - N, sound_end, [](std::int16_t s) { return s == 0; })) {
        sound_end -= N;
    }
    ASSERT_GE(sound_end - take->begin(), N) << "the take holds no sound";
    const auto last_sound = std::search(fed.begin(), fed.end(), sound_end - N, sound_end);
    ASSERT_NE(last_sound, fed.end());
    const std::ptrdiff_t ends_at = last_sound - fed.begin() + N;
    EXPECT_GE(ends_at, second_end - 10 * N)
        << "the take's sound ends " << second_end - ends_at << " samples before the second phrase";
}

TEST_F(CaptureStreamTest, StopByHandKeepsOnlySpeechAndTheFileIsWholeMeanwhile) {
    auto capture = start();
    ASSERT_TRUE(capture) << capture.error();
    testing::HandStop stop;
    stop.running_by = mic.fed().size();
    mic.say_silence(0.2);
    mic.say(testing::speech_samples("Counting one two three four five six"));

    // While the take grows, its header always matches its data.
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    SF_INFO info{};
    while (std::chrono::steady_clock::now() < deadline) {
        stop.seen.push_back(testing::seen_now(file(), [&] { return mic.fed().size(); }));
        info = {};
        if (SoundFile sf = open_sound_file(file(), SFM_READ, &info)) {
            std::vector<short> all(static_cast<std::size_t>(info.frames) + 1);
            const auto got =
                sf_read_short(sf.get(), all.data(), static_cast<sf_count_t>(all.size()));
            sf.reset();
            EXPECT_EQ(got, info.frames);
            if (info.frames >= 20 * 320) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(info.frames, 20 * 320) << "speech never reached the file";

    stop.seen.push_back(testing::seen_now(file(), [&] { return mic.fed().size(); }));
    stop.fed_at_stop = mic.fed().size();
    is_recording = false;  // the toggle's stop by hand
    // The callback now writes nothing more, whatever still arrives: more
    // buffers reach it before the stream is closed.
    const std::uint64_t taken = (*capture)->recorder().buffers_taken();
    const auto more_by = std::chrono::steady_clock::now() + LIMIT;
    while ((*capture)->recorder().buffers_taken() < taken + 3 &&
           std::chrono::steady_clock::now() < more_by)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE((*capture)->recorder().buffers_taken(), taken + 3)
        << "no more buffers reached the callback after the stop";
    ASSERT_TRUE((*capture)->stop_and_close());
    EXPECT_FALSE((*capture)->recorder().ended_by_silence());

    EXPECT_EQ(testing::hand_stop_problem(mic.fed(), file(), stop), "");
}

TEST_F(CaptureStreamTest, AStalledSourceDoesNotHoldUpTheStop) {
    auto capture = start();
    ASSERT_TRUE(capture) << capture.error();
    mic.pause(true);
    std::this_thread::sleep_for(300ms);  // let the stream run dry
    is_recording = false;
    auto stopping = std::async(std::launch::async, [&] { return (*capture)->stop_and_close(); });
    ASSERT_EQ(stopping.wait_for(LIMIT), std::future_status::ready) << "the stop hangs";
    EXPECT_TRUE(stopping.get());
    mic.pause(false);
    EXPECT_TRUE((*capture)->stop_and_close());
    const auto take = testing::read_take(file());
    ASSERT_TRUE(take) << take.error();
    EXPECT_TRUE(take->empty()) << "only silence was heard";
}

TEST_F(CaptureStreamTest, TwoTakesInARowEachGetTheirOwnFile) {
    for (const char* name : {"one.wav", "two.wav"}) {
        is_recording = true;
        frames.reset();
        auto capture =
            CaptureStream::start(audio, folder.path() / name, {vad, frames, is_recording});
        ASSERT_TRUE(capture) << capture.error();
        ASSERT_TRUE(readable_within((*capture)->recorder().ended_fd(), LIMIT));
        ASSERT_TRUE((*capture)->stop_and_close());
        const auto take = testing::read_take(folder.path() / name);
        ASSERT_TRUE(take) << take.error();
        // Nothing but silence: exactly the 100 frames that ended it.
        EXPECT_EQ(take->size(), 100 * SpeechFrames::FRAME_SAMPLES);
        EXPECT_TRUE(std::all_of(take->begin(), take->end(), [](short s) { return s == 0; }));
    }
}

// The hand-over comes after the close, when a new take of the same name may
// have replaced the file: what it sends is held from the close on.
TEST_F(CaptureStreamTest, ATakeEndedBySilenceIsHeldAsItClosedNotByItsPath) {
    auto first = start();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(readable_within((*first)->recorder().ended_fd(), LIMIT));
    ASSERT_TRUE((*first)->stop_and_close());
    const auto closed = testing::read_file(file());
    ASSERT_TRUE(closed) << closed.error();

    auto second = start();
    ASSERT_TRUE(second) << second.error();
    ASSERT_NE(testing::read_file(file()), closed) << "the second take did not replace the file";
    auto held = (*first)->recorder().take_recording();
    ASSERT_TRUE(held) << held.error();
    std::string sent;
    char chunk[4096];
    for (ssize_t got; (got = ::read(held->get(), chunk, sizeof chunk)) > 0;)
        sent.append(chunk, got);
    EXPECT_TRUE(sent == *closed) << "sent " << sent.size() << " bytes of " << closed->size();
    EXPECT_FALSE((*first)->recorder().take_recording()) << "held for one hand-over only";

    is_recording = false;  // the second take, stopped by hand, is not sent
    ASSERT_TRUE((*second)->stop_and_close());
    EXPECT_FALSE((*second)->recorder().take_recording());
}

// ---- Another operation's stream that does not come back ---------------------

// Stands in for a playback whose open or close waits on a sound server that has
// stopped answering: it holds the audio system's stream lock, as that call
// does, until the test lets it go. Should the test not come back to it within
// LIMIT, it lets go by itself, so that a window call stuck behind it returns
// and the test fails by name instead of hanging.
class StuckStreamOwner final {
  public:
    explicit StuckStreamOwner(const AudioSystem& audio) {
        std::promise<void> holding;
        auto held = holding.get_future();
        thread_ = std::thread([this, &audio, holding = std::move(holding)]() mutable {
            const auto streams = audio.lock_streams();
            std::unique_lock lock(mutex_);
            holding_ = true;
            holding.set_value();
            changed_.wait_for(lock, LIMIT, [this] { return let_go_; });
            holding_ = false;
        });
        held.wait();
    }
    ~StuckStreamOwner() {
        let_go();
        thread_.join();
    }
    StuckStreamOwner(const StuckStreamOwner&) = delete;
    StuckStreamOwner& operator=(const StuckStreamOwner&) = delete;

    // Still inside its call: nothing the window did has waited for it.
    bool holding() const {
        const std::lock_guard lock(mutex_);
        return holding_;
    }
    void let_go() {
        {
            const std::lock_guard lock(mutex_);
            let_go_ = true;
        }
        changed_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false, let_go_ = false;
    std::thread thread_;
};

class CaptureWhileAnotherStreamIsStuck;

// What the window does to a take while another operation's stream is stuck.
struct WhileStuckCase {
    const char* name;
    // Runs on the test's thread, which plays the window's: gets the other
    // stream stuck at the moment that matters to it, then makes the window's
    // call. Gives what is wrong once the call has returned, empty when nothing.
    std::string (CaptureWhileAnotherStreamIsStuck::*act)();
};

void PrintTo(const WhileStuckCase& c, std::ostream* out) { *out << c.name; }

class CaptureWhileAnotherStreamIsStuck : public CaptureStreamTest,
                                         public ::testing::WithParamInterface<WhileStuckCase> {
  public:
    std::string stop_a_running_take() {
        auto capture = start();
        if (!capture) return "the take did not start: " + capture.error();
        stuck.emplace(audio);
        is_recording = false;
        const Status stopped = (*capture)->stop_and_close();
        if (!stopped) return "the stop failed: " + stopped.error();
        // Nothing runs on the file after the stop: it is whole already.
        if (!(*capture)->closed_intact()) return "the take was not closed intact";
        const auto take = testing::read_take(file());
        if (!take) return "the take cannot be read: " + take.error();
        return "";
    }

    std::string start_a_take() {
        stuck.emplace(audio);
        auto capture = start();
        if (capture) return "the take started although its stream could not be opened";
        if (capture.error().find("did not answer") == std::string::npos)
            return "the failure does not say why: " + capture.error();
        return "";
    }

  protected:
    std::optional<StuckStreamOwner> stuck;
};

TEST_P(CaptureWhileAnotherStreamIsStuck, TheWindowsCallReturnsWithoutWaitingForIt) {
    const std::string problem = (this->*GetParam().act)();
    ASSERT_TRUE(stuck) << problem;
    EXPECT_TRUE(stuck->holding())
        << "the call returned only once the other stream's call had let go";
    EXPECT_EQ(problem, "");
    stuck.reset();

    // Once the other stream's call is back, takes start and end as ever.
    auto again = start();
    ASSERT_TRUE(again) << again.error();
    is_recording = false;
    ASSERT_TRUE((*again)->stop_and_close());
    EXPECT_TRUE((*again)->closed_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CaptureWhileAnotherStreamIsStuck,
    ::testing::Values(WhileStuckCase{"StopAndClose",
                                     &CaptureWhileAnotherStreamIsStuck::stop_a_running_take},
                      WhileStuckCase{"Start", &CaptureWhileAnotherStreamIsStuck::start_a_take}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A take cut off by the death of its process -------------------------------

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The capture code in a process of its own, killed with SIGKILL while speech
// is being written: no destructor, no close, no header completed at the end.
TEST(KilledTake, LeavesAWavThatPlaysWhatWasWrittenUpToTheLastWrite) {
    testing::TempFolder folder;
    MicFeeder mic;
    const std::filesystem::path file = folder.path() / "killed.wav";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execl(built_program::take_killed_child, built_program::take_killed_child, file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char said[16] = {};
    ASSERT_TRUE(readable_within(out[0], LIMIT));
    ASSERT_GT(::read(out[0], said, sizeof said - 1), 0);
    ::close(out[0]);
    ASSERT_EQ(std::string(said), "recording\n");

    const std::size_t running_by = mic.fed().size();
    mic.say_silence(0.2);
    mic.say(testing::speech_samples(
        "Counting slowly now, one, two, three, four, five, six, seven, eight, nine, ten"));
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    std::error_code ec;
    while (std::filesystem::file_size(file, ec) < 44 + 40 * 640) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "speech never reached the file";
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The header counts the data that is there, or, killed between a write
    // and the header's update, all of it but that one write.
    const auto bytes = testing::read_file(file);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::size_t data = bytes->find("data");
    ASSERT_NE(data, std::string::npos);
    ASSERT_GE(bytes->size(), data + 8);
    const std::size_t on_disk = bytes->size() - (data + 8);
    const std::uint32_t counted = le32(*bytes, data + 4);
    EXPECT_LE(counted, on_disk);
    EXPECT_LE(on_disk - counted, SpeechRecorder::BUFFER_SAMPLES * 2) << "the header lags behind";
    EXPECT_EQ(le32(*bytes, 4), counted + data) << "the RIFF size disagrees";

    // Players open it and hear the speech written before the kill.
    const auto take = testing::read_take(file);
    ASSERT_TRUE(take) << take.error();
    EXPECT_EQ(take->size() * 2, counted);
    EXPECT_EQ(testing::take_problem(mic.fed(), file, testing::TakeEnd::hand, running_by), "");
    EXPECT_TRUE(testing::run_program({"sox", "-V1", file.string(), "-n"}))
        << "sox cannot read the take";
}

// ---- The recorder without a stream ---------------------------------------------

TEST(SpeechRecorder, WritesNothingWhileTheFlagIsClear) {
    testing::TempFolder folder;
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{false};
    auto recorder = SpeechRecorder::create(folder.path() / "t.wav", {vad, frames, is_recording});
    ASSERT_TRUE(recorder) << recorder.error();
    const std::vector<std::int16_t> loud(640, 12000);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ((*recorder)->take(loud), SpeechRecorder::Outcome::go_on);
    }
    EXPECT_FALSE((*recorder)->ended_by_silence());
    ASSERT_TRUE((*recorder)->close());
    EXPECT_TRUE((*recorder)->close());
    const auto take = testing::read_take(folder.path() / "t.wav");
    ASSERT_TRUE(take) << take.error();
    EXPECT_TRUE(take->empty());
}

TEST(SpeechRecorder, ANewTakeNeitherFollowsALinkNorCutsAnOpenEarlierTake) {
    testing::TempFolder folder;
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{true};
    const auto elsewhere = folder.path() / "elsewhere.txt";
    std::ofstream(elsewhere) << "not ours";
    std::filesystem::create_symlink(elsewhere, folder.path() / "linked.wav");
    std::ofstream(folder.path() / "earlier.wav") << "an earlier take being sent";
    std::ifstream reader(folder.path() / "earlier.wav");  // a conversion still reading it

    for (const char* name : {"linked.wav", "earlier.wav"}) {
        auto recorder = SpeechRecorder::create(folder.path() / name, {vad, frames, is_recording});
        ASSERT_TRUE(recorder) << recorder.error();
        ASSERT_TRUE((*recorder)->close());
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::symlink_status(folder.path() / name)));
        const auto take = testing::read_take(folder.path() / name);
        EXPECT_TRUE(take) << take.error();
    }
    EXPECT_EQ(testing::file_content(elsewhere), "not ours");
    std::string still;
    std::getline(reader, still);
    EXPECT_EQ(still, "an earlier take being sent");
}

// A take's start may still fail after its file was made (no microphone, a
// busy one): until the take is put in place, an earlier take at its path is
// untouched, and one never put in place leaves nothing.
TEST(SpeechRecorder, MadeBesideAnEarlierTakeReplacesItOnlyWhenPutInPlace) {
    testing::TempFolder folder;
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{true};
    const auto path = folder.path() / "take.wav";
    std::ofstream(path) << "an earlier take";
    {
        auto unplaced = SpeechRecorder::create_beside(path, {vad, frames, is_recording});
        ASSERT_TRUE(unplaced) << unplaced.error();
        EXPECT_EQ(testing::file_content(path), "an earlier take");
        EXPECT_TRUE((*unplaced)->close());
    }
    EXPECT_EQ(testing::entry_names(folder.path()), std::vector<std::string>{"take.wav"});
    EXPECT_EQ(testing::file_content(path), "an earlier take");

    std::ifstream reader(path);  // a conversion still sending the earlier take
    auto placed = SpeechRecorder::create_beside(path, {vad, frames, is_recording});
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_TRUE((*placed)->put_in_place());
    ASSERT_TRUE((*placed)->close()) << "the take is where it was put";
    EXPECT_EQ(testing::entry_names(folder.path()), std::vector<std::string>{"take.wav"});
    const auto take = testing::read_take(path);
    EXPECT_TRUE(take) << take.error();
    std::string still;
    std::getline(reader, still);
    EXPECT_EQ(still, "an earlier take");
}

TEST(SpeechRecorder, ACreateThatFailsNamesTheFile) {
    testing::TempFolder folder;
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{true};
    const auto missing = folder.path() / "no such folder" / "t.wav";
    auto recorder = SpeechRecorder::create(missing, {vad, frames, is_recording});
    ASSERT_FALSE(recorder);
    EXPECT_NE(recorder.error().find(missing.string()), std::string::npos) << recorder.error();
}

}  // namespace
}  // namespace batchtool
