#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "service/voice_service.h"
#include "support/stand_in_service.h"

namespace batchtool {
namespace {

using testing::StandInService;

// What changes `condition` is the stand-in's own server threads, and this
// program runs no event loop: a plain poll, bounded by the test's ctest
// time-out.
void wait_until(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Pause tests of the batch rely on the gate letting exactly one held
// text-to-speech reply through per release.
TEST(StandInGate, ReleasesHeldSpeechRepliesOneAtATime) {
    StandInService stand_in;
    const VoiceService service(stand_in.config());
    stand_in.set_gated(true);

    std::atomic<int> finished{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            const auto reply = service.text_to_speech("voice-1", "test-key", "hi", "tts-m");
            EXPECT_TRUE(reply.has_value()) << reply.error();
            finished.fetch_add(1);
        });
    }
    // Waiting for all three first makes the zero below meaningful: the requests have arrived and
    // are held, not merely late.
    wait_until([&] { return stand_in.waiting() == 3; });
    EXPECT_EQ(finished.load(), 0);
    EXPECT_TRUE(stand_in.wait_for_requests(3, std::chrono::milliseconds(0)))
        << "held requests are recorded before they are answered";

    stand_in.release_one();
    wait_until([&] { return finished.load() == 1; });
    EXPECT_EQ(stand_in.waiting(), 2u);

    // Must come before the joins: two clients are still held, and joining them behind a shut gate
    // would hang.
    stand_in.set_gated(false);
    for (auto& client : clients) client.join();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(stand_in.waiting(), 0u);
}

TEST(StandInGate, ListRequestsAreNeverHeld) {
    StandInService stand_in;
    stand_in.set_gated(true);
    EXPECT_TRUE(VoiceService(stand_in.config()).fetch_voices("test-key").has_value());
}

}  // namespace
}  // namespace batchtool
