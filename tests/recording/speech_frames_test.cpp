// The frame logic of a take, fed buffer by buffer with frames whose verdict
// the test decides: which frames reach the file and where a take ends.
#include "recording/speech_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace batchtool {
namespace {

constexpr std::size_t N = SpeechFrames::FRAME_SAMPLES;

// A run of frames in the microphone's order: `count` speech or non-speech frames.
struct Run {
    bool speech;
    int count;
};
Run speech(int n) { return {true, n}; }
Run pause(int n) { return {false, n}; }

// Frames carry their number (from 1) in the first sample and their verdict in
// the second, so the file's content names the frames it holds.
std::vector<std::int16_t> frames_of(const std::vector<Run>& runs) {
    std::vector<std::int16_t> samples;
    std::int16_t number = 0;
    for (const Run& run : runs) {
        for (int i = 0; i < run.count; ++i) {
            std::vector<std::int16_t> frame(N, 7);
            frame[0] = ++number;
            frame[1] = run.speech ? 1 : 0;
            samples.insert(samples.end(), frame.begin(), frame.end());
        }
    }
    return samples;
}

struct Fed {
    std::vector<int> written;  // frame numbers, in the file's order
    int judged = 0;            // frames the detector was asked about
    int stop_buffer = -1;      // the buffer that ended the take
};

// Feeds whole 40 ms buffers, as the capture callback does, and keeps feeding
// after a stop, as a late callback might.
Fed feed_all(SpeechFrames& frames, const std::vector<std::int16_t>& samples) {
    Fed fed;
    auto is_speech = [&](std::span<const std::int16_t> frame) {
        ++fed.judged;
        return frame[1] == 1;
    };
    const std::size_t buffer = N * SpeechFrames::BUFFER_FRAMES;
    for (std::size_t at = 0, index = 0; at < samples.size(); at += buffer, ++index) {
        const auto piece = std::span(samples).subspan(at, std::min(buffer, samples.size() - at));
        const SpeechFrames::Verdict v = frames.feed(piece, is_speech);
        EXPECT_EQ(v.write.size() % N, 0u);
        for (std::size_t f = 0; f < v.write.size(); f += N) fed.written.push_back(v.write[f]);
        if (v.stop) {
            EXPECT_EQ(fed.stop_buffer, -1) << "a second stop";
            fed.stop_buffer = static_cast<int>(index);
        }
    }
    return fed;
}

std::vector<int> numbers(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    std::string name;
    std::vector<Run> runs;
    std::vector<int> written;
    int stop_buffer;  // -1: the take goes on
    int judged;
};

class SpeechFramesTable : public ::testing::TestWithParam<Case> {};

TEST_P(SpeechFramesTable, KeepsSpeechAndEndsAfterTheHeldPause) {
    const Case& c = GetParam();
    SpeechFrames frames(100);
    const Fed fed = feed_all(frames, frames_of(c.runs));
    EXPECT_EQ(fed.written, c.written);
    EXPECT_EQ(fed.stop_buffer, c.stop_buffer);
    EXPECT_EQ(fed.judged, c.judged);
    EXPECT_EQ(frames.stopped(), c.stop_buffer >= 0);
}

INSTANTIATE_TEST_SUITE_P(
    Takes, SpeechFramesTable,
    ::testing::Values(
        Case{"PauseOf99FramesIsDroppedAndTheTakeGoesOn",
             {speech(3), pause(99), speech(4)},
             numbers(1, 3) + numbers(103, 106),
             -1,
             106},
        Case{"PauseOf100FramesEndsTheTakeAndEndsTheFile",
             {speech(4), pause(100), speech(6)},
             numbers(1, 4) + numbers(5, 104),
             51,
             104},
        Case{"NoSpeechAtAllStopsAfterExactly100Frames", {pause(130)}, numbers(1, 100), 49, 100},
        Case{"StoppingFrameFirstOfItsBufferLeavesTheSecondUnjudged",
             {speech(1), pause(100), speech(1), pause(5)},
             numbers(1, 1) + numbers(2, 101),
             50,
             101},
        Case{"StoppingFrameSecondOfItsBuffer",
             {speech(2), pause(100), speech(3)},
             numbers(1, 2) + numbers(3, 102),
             50,
             102},
        Case{"PauseBeforeTheFirstSpeechIsDropped",
             {pause(60), speech(3), pause(20)},
             numbers(61, 63),
             -1,
             83},
        Case{"SpeechInsideABufferRestartsTheCount",
             {pause(99), speech(1), pause(99), speech(1), pause(99)},
             numbers(100, 100) + numbers(200, 200),
             -1,
             299},
        Case{"SpeechThenPauseInOneBufferKeepsOnlyTheSpeech",
             {speech(1), pause(1), speech(1), pause(1)},
             std::vector<int>{1, 3},
             -1,
             4}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(SpeechFrames, ResetStartsANewTakeWithNothingHeld) {
    SpeechFrames frames(100);
    const Fed first = feed_all(frames, frames_of({pause(101)}));
    ASSERT_TRUE(frames.stopped());
    EXPECT_EQ(first.written, numbers(1, 100));

    frames.reset();
    EXPECT_FALSE(frames.stopped());
    EXPECT_EQ(frames.held_frames(), 0u);
    // A fresh count: 99 non-speech frames do not end the new take.
    const Fed second = feed_all(frames, frames_of({pause(98), speech(2)}));
    EXPECT_EQ(second.stop_buffer, -1);
    EXPECT_EQ(second.written, numbers(99, 100));
}

TEST(SpeechFrames, HeldFramesAreWrittenBitForBit) {
    SpeechFrames frames(100);
    std::vector<std::int16_t> samples = frames_of({pause(100)});
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i % N > 1) samples[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    }
    std::vector<std::int16_t> written;
    auto is_speech = [](std::span<const std::int16_t> f) { return f[1] == 1; };
    for (std::size_t at = 0; at < samples.size(); at += 2 * N) {
        const auto v = frames.feed(std::span(samples).subspan(at, 2 * N), is_speech);
        written.insert(written.end(), v.write.begin(), v.write.end());
    }
    EXPECT_EQ(written, samples);
}

TEST(SpeechFrames, APartFrameAtTheEndIsNotJudged) {
    SpeechFrames frames(100);
    std::vector<std::int16_t> samples = frames_of({speech(1)});
    samples.resize(N + N / 2, 1);
    int judged = 0;
    const auto v = frames.feed(samples, [&](std::span<const std::int16_t>) {
        ++judged;
        return true;
    });
    EXPECT_EQ(judged, 1);
    EXPECT_EQ(v.write.size(), N);
}

}  // namespace
}  // namespace batchtool
