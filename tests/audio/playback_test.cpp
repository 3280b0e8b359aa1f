// Playback through the real audio system into the test sound server's null
// sink, checked against what its monitor recorded.
#include "audio/playback.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_system.h"
#include "audio/sound_file.h"
#include "support/speaker_monitor.h"
#include "support/temp_folder.h"
#include "support/test_audio_system.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

constexpr int MONITOR_RATE = SpeakerMonitor::RATE;

// One channel's content: `lead` seconds of silence, then a cosine of `hz`
// (a cosine so the very first frame of the tone is loud) for `seconds`.
struct ToneSpec {
    double lead = 0;
    double seconds = 0.2;
    std::vector<double> hz = {1000};  // one per channel
};

std::vector<double> tone_samples(const ToneSpec& spec, int rate) {
    const auto channels = spec.hz.size();
    const auto lead = static_cast<std::size_t>(std::lround(spec.lead * rate));
    const auto frames = static_cast<std::size_t>(std::lround(spec.seconds * rate));
    std::vector<double> samples((lead + frames) * channels, 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            samples[(lead + f) * channels + c] =
                0.5 * std::cos(2 * std::numbers::pi * spec.hz[c] * static_cast<double>(f) / rate);
        }
    }
    return samples;
}

void write_wav(const fs::path& path, int subtype, int rate, int channels,
               const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    const SoundFile file = open_sound_file(path, SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_double(file.get(), samples.data(),
                     static_cast<sf_count_t>(samples.size()) / channels);
}

// Notes what the playback reports.
class Recorder final : public PlaybackObserver {
  public:
    void stream_opened(const Format& f) override { format = f; }
    void chunk_written(long frames) override {
        chunks.push_back(frames);
        if (on_chunk) on_chunk(chunks.size());
    }
    long frames() const {
        long n = 0;
        for (long c : chunks) n += c;
        return n;
    }
    std::optional<Format> format;
    std::vector<long> chunks;
    std::function<void(std::size_t)> on_chunk;
};

class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(audio->wait_open()) << audio->error(); }

    fs::path tone_file(const std::string& name, const ToneSpec& spec, int rate = MONITOR_RATE,
                       int subtype = SF_FORMAT_PCM_16) {
        const fs::path path = folder / name;
        write_wav(path, subtype, rate, static_cast<int>(spec.hz.size()), tone_samples(spec, rate));
        return path;
    }

    AudioSystem* audio = &test_audio_system();
    TempFolder folder;
};

// The tone as the monitor heard it on one channel, followed frame by frame
// from its first loud sample against one channel of `expected` (interleaved
// stereo, as tone_samples() gives it). Bit for bit as in the file: the sink
// plays at the file's rate, so nothing is resampled. An underflow may put a
// run of digital silence inside the tone (the tone itself never holds two
// zero samples in a row); such a gap is counted, and the sound either side of
// it must still be the file's, in order.
struct ToneCheck {
    bool heard = false;
    bool cut_short = false;      // the recording ends inside the tone
    std::size_t frames = 0;      // the tone's frames
    std::size_t differing = 0;   // frames heard otherwise than in the file
    std::size_t gap_frames = 0;  // silence inside the tone
    std::size_t end = 0;         // where the tone ends in the recording
};

ToneCheck follow_tone(const std::vector<int>& channel, const std::vector<double>& expected) {
    constexpr std::size_t GAP = 8;
    ToneCheck check;
    check.frames = expected.size() / 2;
    const auto start = heard(channel);
    if (!start) return check;
    check.heard = true;
    std::size_t at = start->first;
    for (std::size_t f = 0; f < check.frames; ++f) {
        std::size_t silent = 0;
        while (at + silent < channel.size() && channel[at + silent] == 0) ++silent;
        if (silent >= GAP) {
            at += silent;
            check.gap_frames += silent;
        }
        if (at >= channel.size()) {
            check.cut_short = true;
            check.differing += check.frames - f;
            break;
        }
        const int want = static_cast<int>(std::lround(expected[2 * f] * 32767));
        if (std::abs(channel[at] - want) > 2) ++check.differing;
        ++at;
    }
    check.end = at;
    return check;
}

// ---- The whole sound is heard, and only then does the call return ----------

TEST_F(PlaybackTest, TheLastFramesAreHeardBeforeTheCallReturns) {
    // The tone is the last thing in its file; a marker of another pitch starts
    // the moment the first call returns. Had the call returned while the tone
    // still played, the two would be mixed; had the stream been stopped too
    // early, the tone would be cut short.
    const fs::path tone = tone_file("tail.wav", {.lead = 0.3, .seconds = 0.2, .hz = {1000, 1000}});
    const fs::path marker = tone_file("marker.wav", {.seconds = 0.1, .hz = {3000, 3000}});
    const std::vector<double> expected =
        tone_samples({.seconds = 0.2, .hz = {1000, 1000}}, MONITOR_RATE);

    SpeakerMonitor monitor;
    ASSERT_TRUE(play_wav_file(*audio, tone));
    ASSERT_TRUE(play_wav_file(*audio, marker));
    const std::vector<std::int16_t> recorded = monitor.stop_after_sound();

    const std::vector<int> left = monitor_channel(recorded, 0);
    const ToneCheck check = follow_tone(left, expected);
    ASSERT_TRUE(check.heard) << "nothing was heard";
    // Nothing cut, nothing mixed into it; a gap an underflow left is no loss.
    ASSERT_FALSE(check.cut_short) << "the recording ends inside the tone";
    EXPECT_EQ(check.differing, 0u) << "of " << check.frames << " tone frames";
    const auto after = heard(left, check.end);
    ASSERT_TRUE(after) << "the marker was not heard";
    EXPECT_NEAR(after->hz, 3000, 150);
}

TEST_F(PlaybackTest, APlayingThreadHeldUpForAMomentLeavesNoGap) {
    // A loaded machine may leave the playing thread unrun for a while between
    // two writes. What the stream holds by then carries the sound over a tenth
    // of a second of that: no silence comes into it, and nothing is lost.
    const ToneSpec spec{.lead = 0.1, .seconds = 1.0, .hz = {1000, 1000}};
    const fs::path tone = tone_file("held.wav", spec);
    Recorder recorder;
    // By the 20th chunk (the tone's 15th) the writes have long been waiting
    // for room: the stream is as full as it gets.
    recorder.on_chunk = [](std::size_t n) {
        if (n == 20) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };

    SpeakerMonitor monitor;
    ASSERT_TRUE(play_wav_file(*audio, tone, &recorder));
    const std::vector<std::int16_t> recorded = monitor.stop_after_sound();

    const ToneCheck check =
        follow_tone(monitor_channel(recorded, 0),
                    tone_samples({.seconds = 1.0, .hz = {1000, 1000}}, MONITOR_RATE));
    ASSERT_TRUE(check.heard) << "nothing was heard";
    EXPECT_FALSE(check.cut_short) << "the recording ends inside the tone";
    EXPECT_EQ(check.gap_frames, 0u) << "frames of silence inside the tone";
    EXPECT_EQ(check.differing, 0u) << "of " << check.frames << " tone frames";
}

// ---- Formats -----------------------------------------------------------------

struct FormatCase {
    const char* name;
    int subtype;
    int width;
    int rate;
    std::vector<double> hz;  // one per channel
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class PlaybackFormatTest : public PlaybackTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PlaybackFormatTest, PlaysAtTheFilesOwnRateAndChannelCount) {
    const FormatCase& c = GetParam();
    const ToneSpec spec{.lead = 0.05, .seconds = 0.4, .hz = c.hz};
    const fs::path file = tone_file("f.wav", spec, c.rate, c.subtype);

    SpeakerMonitor monitor;
    Recorder recorder;
    ASSERT_TRUE(play_wav_file(*audio, file, &recorder));
    const std::vector<std::int16_t> recorded = monitor.stop_after_sound();

    ASSERT_TRUE(recorder.format);
    EXPECT_EQ(recorder.format->sample_width, c.width);
    EXPECT_EQ(recorder.format->channels, static_cast<int>(c.hz.size()));
    EXPECT_EQ(recorder.format->frame_rate, c.rate);
    EXPECT_EQ(recorder.frames(), std::lround((spec.lead + spec.seconds) * c.rate));

    // Played at another rate, the pitch and the length would both be off; a
    // stereo file keeps each channel's own tone, a mono one is heard on both.
    for (int ch = 0; ch < 2; ++ch) {
        const double want_hz = c.hz[c.hz.size() == 1 ? 0 : ch];
        const auto h = heard(monitor_channel(recorded, ch));
        ASSERT_TRUE(h) << "channel " << ch << " is silent";
        EXPECT_NEAR(h->hz, want_hz, want_hz * 0.03) << "channel " << ch;
        EXPECT_NEAR(h->seconds(), spec.seconds, 0.02) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlaybackFormatTest,
    ::testing::Values(FormatCase{"Mono16kHz16Bit", SF_FORMAT_PCM_16, 2, 16000, {1000}},
                      FormatCase{"Stereo44kHz16Bit", SF_FORMAT_PCM_16, 2, 44100, {1000, 2000}},
                      FormatCase{"Mono22kHz8Bit", SF_FORMAT_PCM_U8, 1, 22050, {1000}},
                      FormatCase{"Stereo48kHz24Bit", SF_FORMAT_PCM_24, 3, 48000, {500, 1500}},
                      FormatCase{"Mono44kHz32Bit", SF_FORMAT_PCM_32, 4, 44100, {800}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, FramesGoOutInChunksOf1024AndTheLastChunkWhole) {
    const fs::path file = folder / "2500.wav";
    write_wav(file, SF_FORMAT_PCM_16, 16000, 1, std::vector<double>(2500, 0.25));
    Recorder recorder;
    ASSERT_TRUE(play_wav_file(*audio, file, &recorder));
    EXPECT_EQ(recorder.chunks, (std::vector<long>{1024, 1024, 452}));
}

TEST_F(PlaybackTest, AFileWithoutFramesOpensTheStreamAndPlaysNothing) {
    const fs::path file = folder / "empty.wav";
    write_wav(file, SF_FORMAT_PCM_16, 44100, 2, {});
    Recorder recorder;
    SpeakerMonitor monitor;
    EXPECT_TRUE(play_wav_file(*audio, file, &recorder));
    const auto recorded = monitor.stop();
    EXPECT_TRUE(recorder.format);
    EXPECT_TRUE(recorder.chunks.empty());
    EXPECT_FALSE(heard(monitor_channel(recorded, 0)));
}

// ---- Files that cannot be played --------------------------------------------

struct BadFileCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;
    const char* description_part;
    friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class PlaybackRefusalTest : public PlaybackTest,
                            public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(PlaybackRefusalTest, FailsWithADescriptionBeforeAnythingIsPlayed) {
    const fs::path file = GetParam().make(folder.path());
    Recorder recorder;
    const Status played = play_wav_file(*audio, file, &recorder);
    ASSERT_FALSE(played);
    EXPECT_NE(played.error().find(GetParam().description_part), std::string::npos)
        << played.error();
    EXPECT_FALSE(recorder.format);
    EXPECT_TRUE(recorder.chunks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlaybackRefusalTest,
    ::testing::Values(BadFileCase{"Missing", [](const fs::path& d) { return d / "nothing.wav"; },
                                  "No such file"},
                      BadFileCase{"FloatSamples",
                                  [](const fs::path& d) {
                                      write_wav(d / "float.wav", SF_FORMAT_FLOAT, 44100, 1,
                                                std::vector<double>(100, 0.1));
                                      return d / "float.wav";
                                  },
                                  "not a PCM WAV file"},
                      BadFileCase{"NotAudio",
                                  [](const fs::path& d) {
                                      write_file(d / "notes.wav", "these are notes, not sound\n");
                                      return d / "notes.wav";
                                  },
                                  "not a WAV file"},
                      BadFileCase{"Flac",
                                  [](const fs::path& d) {
                                      SF_INFO info{.samplerate = 16000,
                                                   .channels = 1,
                                                   .format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
                                      const SoundFile f =
                                          open_sound_file(d / "a.flac", SFM_WRITE, &info);
                                      const std::vector<short> s(1000, 100);
                                      sf_writef_short(f.get(), s.data(), 1000);
                                      return d / "a.flac";
                                  },
                                  "not a WAV file"},
                      BadFileCase{"Folder",
                                  [](const fs::path& d) {
                                      fs::create_directory(d / "dir.wav");
                                      return d / "dir.wav";
                                  },
                                  "cannot read"},
                      BadFileCase{"Fifo",
                                  [](const fs::path& d) {
                                      ::mkfifo((d / "pipe.wav").c_str(), 0600);
                                      return d / "pipe.wav";
                                  },
                                  "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files changed while they play ------------------------------------------

struct ChangeCase {
    const char* name;
    // Done to the file after its first chunk was written.
    std::function<void(const fs::path& file, const fs::path& folder)> change;
    bool plays_to_the_end;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class PlaybackChangedFileTest : public PlaybackTest,
                                public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PlaybackChangedFileTest, EndsCleanly) {
    const fs::path file = folder / "long.wav";
    write_wav(file, SF_FORMAT_PCM_16, 16000, 1, std::vector<double>(16000, 0.2));
    Recorder recorder;
    recorder.on_chunk = [&](std::size_t n) {
        if (n == 1) GetParam().change(file, folder.path());
    };
    const Status played = play_wav_file(*audio, file, &recorder);
    if (GetParam().plays_to_the_end) {
        EXPECT_TRUE(played) << played.error();
        EXPECT_EQ(recorder.frames(), 16000);
    } else {
        // An early end or a read failure, whichever the reader sees.
        EXPECT_LT(recorder.frames(), 16000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PlaybackChangedFileTest,
    ::testing::Values(
        ChangeCase{"Shrunk",
                   [](const fs::path& f, const fs::path&) { fs::resize_file(f, 44 + 3000); },
                   false},
        ChangeCase{"EmptiedCompletely",
                   [](const fs::path& f, const fs::path&) { fs::resize_file(f, 0); }, false},
        ChangeCase{"ReplacedByRename",
                   [](const fs::path& f, const fs::path& d) {
                       write_wav(d / "new.wav", SF_FORMAT_PCM_16, 16000, 1,
                                 std::vector<double>(100, 0.1));
                       fs::rename(d / "new.wav", f);
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Several at once ----------------------------------------------------------

TEST_F(PlaybackTest, PlaybacksStartedTogetherAllFinish) {
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(tone_file("t" + std::to_string(i) + ".wav",
                                  {.seconds = 0.3, .hz = {500.0 * (i + 1)}}, 22050));
    }
    std::vector<Status> results(files.size());
    std::vector<Recorder> recorders(files.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = play_wav_file(*audio, files[i], &recorders[i]); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(results[i]) << i << ": " << results[i].error();
        EXPECT_EQ(recorders[i].frames(), std::lround(0.3 * 22050)) << i;
    }
}

}  // namespace
}  // namespace batchtool::testing
