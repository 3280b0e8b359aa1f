// The rows a batch run keeps out at once, without a window, against the
// HTTPS stand-in: how many go out as the pacing and the service allow, how
// far the run reads ahead of its first untold row, and the waits a busy
// service asks for.
#include "tts/rows_in_flight.h"

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "probes/tts_probes.h"

namespace batchtool::testing {
namespace {

using Lines = std::vector<std::string>;

std::string rows(int count) {
    std::string csv;
    for (int i = 1; i <= count; ++i)
        csv += "r" + std::to_string(i) + ",t" + std::to_string(i) + "\n";
    return csv;
}

// ---- How many rows are out ---------------------------------------------------------

struct LimitCase {
    const char* name;
    BatchPacing pacing;
    std::size_t out_at_first;       // at the gate before any reply
    std::size_t out_after_a_reply;  // one reply later: one more, up to the most
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitTest : public BatchFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, NoMoreRowsAreOutThanTheLimitAndEachReplyRaisesItByOneUpToTheMost) {
    const LimitCase& c = GetParam();
    pacing = c.pacing;
    std::set<std::string> texts;
    for (int i = 1; i <= 7; ++i) texts.insert("t" + std::to_string(i));
    service.hold_texts(texts);
    const auto run = start_run(rows(7));
    // The run waits for room with so many sent, and nothing more is sent
    // while it waits.
    ASSERT_TRUE(eventually([&] {
        return BatchRunProbe::waiting_with_sent(*run) == c.out_at_first &&
               tts_requests() == c.out_at_first;
    }));

    service.release_text("t1");
    const std::size_t sent = 1 + c.out_after_a_reply;
    ASSERT_TRUE(eventually(
        [&] { return BatchRunProbe::waiting_with_sent(*run) == sent && tts_requests() == sent; }));

    for (const std::string& text : texts) service.release_text(text);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.results(), (Lines{saved("r1"), saved("r2"), saved("r3"), saved("r4"),
                                       saved("r5"), saved("r6"), saved("r7"), COMPLETED}));
    EXPECT_LE(service.peak_sent_at_once(), c.pacing.most);
}

INSTANTIATE_TEST_SUITE_P(
    Pacings, LimitTest,
    ::testing::Values(LimitCase{"OneAtATime", {.first = 1, .most = 1}, 1, 1},
                      LimitCase{"ThreeAtOnceAndNoMore", {.first = 3, .most = 3}, 3, 3},
                      LimitCase{"TwoGrowingToEight", {.first = 2, .most = 8}, 2, 3},
                      LimitCase{"TheProgramsOwn", {}, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchFixture, NoMoreRowsAreSentAheadOfTheFirstUntoldOneThanMayBeOutAtOnce) {
    service.hold_text("t2");
    const auto run = start_run(rows(12));
    // r1 is told; r2 to r9 are the eight the program may have out at once.
    ASSERT_TRUE(eventually([&] {
        return BatchRunProbe::waiting_with_sent(*run) == std::size_t{9} &&
               service.replied_texts().size() == 8;
    }));
    EXPECT_EQ(tts_requests(), 9u);
    EXPECT_EQ(window.results(), Lines{saved("r1")});
    service.hold_text(std::nullopt);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(tts_requests(), 12u);
    EXPECT_EQ(window.results().size(), 13u);
}

TEST_F(BatchFixture, AServiceThatTakesOneRequestAtATimeTeachesTheRunItsLimit) {
    // Each request the service takes is held until the test lets it reply,
    // so one taken while another is out is always refused.
    service.set_concurrency_limit(1, 1);
    service.set_gated(true);
    const auto run = start_run(rows(8));
    for (std::size_t replied = 0; replied < 8; ++replied) {
        SCOPED_TRACE("rows replied to: " + std::to_string(replied));
        // After the first reply the run tries two at once; the one refused
        // is waited out (noted) before the one taken is let reply.
        const std::size_t busy = replied == 0 ? 0 : 1;
        ASSERT_TRUE(eventually([&] {
            return service.replied_texts().size() == replied && service.waiting() == 1 &&
                   waits().size() >= busy;
        }));
        service.release_one();
    }
    ASSERT_TRUE(ended(run));
    Lines saved_rows;
    for (const std::string& line : window.results())
        if (!line.starts_with("The voice service asked to wait")) saved_rows.push_back(line);
    EXPECT_EQ(saved_rows, (Lines{saved("r1"), saved("r2"), saved("r3"), saved("r4"), saved("r5"),
                                 saved("r6"), saved("r7"), saved("r8"), COMPLETED}));
    EXPECT_EQ(service.busy_replies_sent(), 1u);
    EXPECT_EQ(waits().size(), 1u);
    EXPECT_EQ(service.peak_sent_at_once(), 2u);
}

// ---- A busy service -------------------------------------------------------------

const std::string R1_BUSY =
    "Error generating audio for row r1: HTTP 429: Too many concurrent requests";
const std::string R2_BUSY =
    "Error generating audio for row r2: HTTP 429: Too many concurrent requests";

struct BusyCase {
    const char* name;
    std::size_t busy;  // busy replies before the service answers again
    int status;
    std::optional<int> retry_after;
    std::vector<long long> waits;
    Lines results;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyTest : public BatchFixture, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTest, EveryWaitIsToldAndWaitedOutAndTheRunGoesOn) {
    const BusyCase& c = GetParam();
    service.set_busy_replies(c.busy, c.status, c.retry_after);
    const auto run = start_run(rows(2));
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(waits(), c.waits);
    Lines expected = c.results;
    expected.push_back(COMPLETED);
    EXPECT_EQ(window.results(), expected);
    EXPECT_EQ(window.progress().back(), "4/4");
}

INSTANTIATE_TEST_SUITE_P(
    Storms, BusyTest,
    ::testing::Values(
        BusyCase{"RetryAfterAsked",
                 3,
                 429,
                 2,
                 {2, 2, 2},
                 {row_wait("r1", 429, 2), row_wait("r1", 429, 2), row_wait("r1", 429, 2),
                  saved("r1"), saved("r2")}},
        BusyCase{"NoRetryAfterDoublesTheWait",
                 3,
                 429,
                 std::nullopt,
                 {1, 2, 4},
                 {row_wait("r1", 429, 1), row_wait("r1", 429, 2), row_wait("r1", 429, 4),
                  saved("r1"), saved("r2")}},
        BusyCase{"UnavailableIsAWaitToo",
                 1,
                 503,
                 std::nullopt,
                 {1},
                 {row_wait("r1", 503, 1), saved("r1"), saved("r2")}},
        BusyCase{"StillRefusedAfterItsRetriesTheRowFails",
                 5,
                 429,
                 std::nullopt,
                 {1, 2, 4, 8},
                 {row_wait("r1", 429, 1), row_wait("r1", 429, 2), row_wait("r1", 429, 4),
                  row_wait("r1", 429, 8), R1_BUSY, saved("r2")}},
        BusyCase{"AServiceThatStaysBusyFailsEveryRow",
                 StandInService::kAlways,
                 429,
                 1,
                 {1, 1, 1, 1, 1, 1, 1, 1},
                 {row_wait("r1", 429, 1), row_wait("r1", 429, 1), row_wait("r1", 429, 1),
                  row_wait("r1", 429, 1), R1_BUSY, row_wait("r2", 429, 1), row_wait("r2", 429, 1),
                  row_wait("r2", 429, 1), row_wait("r2", 429, 1), R2_BUSY}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool::testing
