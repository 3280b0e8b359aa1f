// The audio system opens on a thread of its own; a stream opened at once after
// construction waits for it and then works, and destruction never waits on
// anything but the open itself, if one was started.
#include "audio/audio_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "support/audio_streams.h"

namespace batchtool {
namespace {

struct StreamCase {
    const char* name;
    std::function<Status(const AudioSystem&)> run;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class StreamRightAfterConstruction : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamRightAfterConstruction, Works) {
    const AudioSystem audio;
    const Status done = GetParam().run(audio);
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(audio.error(), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamRightAfterConstruction,
                         ::testing::Values(StreamCase{"playback", testing::play_silence},
                                           StreamCase{"capture",
                                                      [](const AudioSystem& a) {
                                                          return testing::capture_buffers(a, 5);
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opened at construction, or on request, where the first of the waiters
// starts the opening (and the window's own start request comes in the middle).
TEST(AudioSystem, ManyThreadsWaitingAtOnceAllSeeItOpen) {
    for (const auto start : {AudioSystem::Start::now, AudioSystem::Start::on_request}) {
        SCOPED_TRACE(start == AudioSystem::Start::now ? "now" : "on request");
        const AudioSystem audio(start);
        std::vector<char> seen(8, 0);
        {
            std::vector<std::jthread> waiters;
            for (auto& s : seen) waiters.emplace_back([&audio, &s] { s = audio.wait_open(); });
            audio.start_opening();
        }
        EXPECT_EQ(seen, std::vector<char>(8, 1));
        EXPECT_TRUE(audio.wait_open());
    }
}

TEST(AudioSystem, DestroyedWhileStillOpeningThenOpenedAgain) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            const AudioSystem unused;
        }
        {
            const AudioSystem never_asked(AudioSystem::Start::on_request);
        }
        const AudioSystem audio;
        const Status played = testing::play_silence(audio);
        EXPECT_TRUE(played) << played.error();
    }
}

}  // namespace
}  // namespace batchtool
