// A busy service (429, 503) is waited for and the request sent again, within
// bounds; against the HTTPS stand-in, with the waits noted instead of slept.
#include "service/busy_retry.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "service/voice_service.h"
#include "support/stand_in_service.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

using std::chrono::seconds;
using testing::StandInService;

// ---- The waits alone -------------------------------------------------------------

struct WaitCase {
    const char* name;
    // Seconds asked for by the service; nullopt means it named no wait, which leaves the choice to
    // the doubling.
    std::optional<int> retry_after;
    int retry;
    int expected;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class BusyWaitBefore : public ::testing::TestWithParam<WaitCase> {};

// Without Retry-After the wait is 2^(retry - 1) seconds, retries counting from 1: retry 4 gives 8.
// Retry 30 would give 2^29 seconds, so that row shows the limit of 60 being applied.
TEST_P(BusyWaitBefore, FollowsRetryAfterOrDoublesAndNeverPassesTheLongestWait) {
    const WaitCase& c = GetParam();
    const BusyRetry policy;  // what the program uses
    const std::optional<seconds> retry_after =
        c.retry_after ? std::optional(seconds(*c.retry_after)) : std::nullopt;
    EXPECT_EQ(busy_wait_before(policy, retry_after, c.retry), seconds(c.expected));
}

// In "RetryAfterIsFollowed" the doubling would give 4 for retry 3, so the expected 7 proves that
// the service's own figure wins. The limit holds for that figure too: 3600 becomes 60.
INSTANTIATE_TEST_SUITE_P(Waits, BusyWaitBefore,
                         ::testing::Values(WaitCase{"FirstBackOff", std::nullopt, 1, 1},
                                           WaitCase{"SecondBackOff", std::nullopt, 2, 2},
                                           WaitCase{"FourthBackOff", std::nullopt, 4, 8},
                                           WaitCase{"BackOffStopsAtTheLongestWait", std::nullopt,
                                                    30, 60},
                                           WaitCase{"RetryAfterIsFollowed", 7, 3, 7},
                                           WaitCase{"RetryAfterIsBounded", 3600, 1, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Against the stand-in ------------------------------------------------------------

class BusyService : public ::testing::Test {
  protected:
    // Runs while the fixture is still being built, as the initializer of service. The hook it
    // installs keeps a pointer to the fixture and notes each wait in whole seconds, dropping any
    // fraction, so a wait of a minute costs the test no time.
    ServiceConfig config() {
        ServiceConfig c = stand_in.config();
        c.busy_retry.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(mutex_);
            slept_.push_back(std::chrono::duration_cast<seconds>(wait).count());
        };
        return c;
    }
    // Returns a copy made under the lock, so a test can compare it without holding the mutex while
    // the hook may add to the list.
    std::vector<long long> slept() {
        std::lock_guard lock(mutex_);
        return slept_;
    }

    StandInService stand_in;
    std::mutex mutex_;
    std::vector<long long> slept_;
    // Must stay the last member: its initializer calls config(), which needs stand_in, and its
    // sleep hook uses mutex_ and slept_. Being declared last it is also destroyed first, while
    // what the hook refers to still exists.
    VoiceService service{config()};
};

struct StormCase {
    const char* name;
    std::size_t busy;  // busy replies before the service answers
    int status;
    std::optional<int> retry_after;
    // One entry for each retry, in seconds; its length also gives the expected number of notices
    // and requests.
    std::vector<long long> waits;
    bool succeeds;
};

void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter interface alone, since BusyService already derives from Test and
// TestWithParam would bring in a second Test base.
class BusyStorm : public BusyService, public ::testing::WithParamInterface<StormCase> {};

TEST_P(BusyStorm, IsWaitedOutWithinTheRetriesAndEveryWaitIsTold) {
    const StormCase& c = GetParam();
    stand_in.set_busy_replies(c.busy, c.status, c.retry_after);
    std::vector<BusyWait> told;
    const auto reply = service.text_to_speech("voice-1", "test-key", "hello", "tts-m",
                                              [&](const BusyWait& w) { told.push_back(w); });

    EXPECT_EQ(slept(), c.waits);
    // Fatal, because the loop indexes both lists by the same position.
    ASSERT_EQ(told.size(), c.waits.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].status, c.status);
        // The bare count is compared with seconds, so a change of unit in BusyWait::wait would
        // fail here.
        EXPECT_EQ(told[i].wait.count(), c.waits[i]);
        EXPECT_EQ(told[i].retry, static_cast<int>(i + 1));
    }
    // The first attempt plus one request per wait: waits of 1, 2 and 4 make four requests.
    EXPECT_EQ(stand_in.count("POST", "/v1/text-to-speech/"), c.waits.size() + 1);
    if (c.succeeds) {
        EXPECT_TRUE(reply.has_value()) << reply.error();
    } else {
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), "HTTP 429: Too many concurrent requests");
    }
}

// A Retry-After of 0 does not mean an immediate retry: the wait falls back to the doubling and
// starts at 1. In the last row the service stays busy, so the call gives up after waits of 1, 2, 4
// and 8, which is five requests, and returns the text of the busy reply.
INSTANTIATE_TEST_SUITE_P(
    Storms, BusyStorm,
    ::testing::Values(
        StormCase{"TooManyRequestsWithRetryAfter", 2, 429, 3, {3, 3}, true},
        StormCase{"TooManyRequestsWithoutRetryAfter", 3, 429, std::nullopt, {1, 2, 4}, true},
        StormCase{"RetryAfterZeroBacksOff", 1, 429, 0, {1}, true},
        StormCase{"UnavailableIsBusyToo", 1, 503, std::nullopt, {1}, true},
        StormCase{"RetryAfterBeyondAMinuteIsBounded", 1, 429, 900, {60}, true},
        StormCase{"NeverEndingFailsAfterFourWaits",
                  StandInService::kAlways,
                  429,
                  std::nullopt,
                  {1, 2, 4, 8},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusyService, OtherFailuresAndTheListsAreNotSentAgain) {
    stand_in.set_misbehaviour(testing::Misbehaviour::server_error);
    EXPECT_FALSE(service.text_to_speech("voice-1", "test-key", "hello", "tts-m").has_value());
    EXPECT_EQ(stand_in.count("POST", "/v1/text-to-speech/"), 1u);

    stand_in.set_misbehaviour(testing::Misbehaviour::none);
    stand_in.set_busy_replies(StandInService::kAlways, 429, 1);
    // Forgets the POST sent above, so that the count below covers the voice list alone.
    stand_in.clear_requests();
    // The lists are fetched on the window's thread, which must not wait.
    const auto voices = service.fetch_voices("test-key");
    EXPECT_EQ(stand_in.requests().size(), 1u);
    // The list of waits is not cleared in between, so this covers both the failed speech request
    // and the busy list.
    EXPECT_TRUE(slept().empty());
    (void)voices;
}

// All attempts read one open descriptor. A retry that read on from where the previous attempt
// stopped would send a short or empty part, so the content is checked in each of the three
// requests, not just in the last.
TEST_F(BusyService, ARetriedUploadSendsTheWholeRecordingAgain) {
    testing::TempFolder folder;
    const auto wav = folder / "take.wav";
    const std::string bytes(200'000, '\x5a');  // larger than one read of the upload
    std::ofstream(wav, std::ios::binary) << bytes;
    stand_in.set_busy_replies(2, 503, 1);

    // The service is lent the raw descriptor; this owner keeps it open until the last attempt is
    // over.
    const UniqueFd recording(::open(wav.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(recording.valid());
    const auto reply =
        service.speech_to_speech("voice-9", "test-key", "sts-m", recording.get(), "take.wav");

    const auto requests = stand_in.requests();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        ASSERT_EQ(request.parts.size(), 3u);
        EXPECT_EQ(request.parts[2].content.size(), bytes.size());
        EXPECT_EQ(request.parts[2].content, bytes);
    }
    // Doubling would have given 1 and then 2; the repeated 1 shows that Retry-After was followed
    // both times.
    EXPECT_EQ(slept(), (std::vector<long long>{1, 1}));
}

// The first callback announces the wait, the second runs just before the request is sent again.
// Each is expected once for the single busy reply.
TEST_F(BusyService, TheCallerMayHoldARetryBackUntilItHasRoom) {
    stand_in.set_busy_replies(1, 429, 2);
    std::vector<std::string> order;
    const auto reply = service.text_to_speech(
        "voice-1", "test-key", "hello", "tts-m", [&](const BusyWait&) { order.push_back("told"); },
        [&] {
            order.push_back("before retry");
            // Checked inside the callback because the order list does not record the sleep: the 2
            // seconds must already have been waited when the caller is asked for room.
            EXPECT_EQ(slept(), std::vector<long long>{2});
        });
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(order, (std::vector<std::string>{"told", "before retry"}));
}

}  // namespace
}  // namespace batchtool
