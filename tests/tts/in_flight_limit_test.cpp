// The number of rows a batch keeps out at once: how it grows, how a busy
// reply cuts it, and how it tries again above a limit it has learnt.
#include "tts/in_flight_limit.h"

#include <gtest/gtest.h>

namespace batchtool {
namespace {

TEST(InFlightLimit, StartsSmallAndGrowsByOneForEveryReplyUpToTheMost) {
    InFlightLimit limit;
    EXPECT_EQ(limit.limit(), 1u);
    for (std::size_t expected = 2; expected <= 8; ++expected) {
        limit.on_reply();
        EXPECT_EQ(limit.limit(), expected);
    }
    for (int i = 0; i < 100; ++i) limit.on_reply();
    EXPECT_EQ(limit.limit(), 8u);
}

TEST(InFlightLimit, ABusyReplyHalvesItAndTheNumberThatWasTooManyIsNotReachedAgain) {
    InFlightLimit limit;
    for (int i = 0; i < 3; ++i) limit.on_reply();  // 4 out
    ASSERT_EQ(limit.limit(), 4u);
    EXPECT_TRUE(limit.on_busy(limit.epoch(), 4));
    EXPECT_EQ(limit.limit(), 2u);
    limit.on_reply();
    EXPECT_EQ(limit.limit(), 3u);
    for (int i = 0; i < 29; ++i) limit.on_reply();
    EXPECT_EQ(limit.limit(), 3u);
    // After as many replies again at three, four is tried once more.
    limit.on_reply();
    EXPECT_EQ(limit.limit(), 4u);
}

TEST(InFlightLimit, RowsSentUnderOneLimitCutItOnce) {
    InFlightLimit limit;
    for (int i = 0; i < 5; ++i) limit.on_reply();  // 6 out
    const std::size_t sent_under = limit.epoch();
    EXPECT_TRUE(limit.on_busy(sent_under, 6));
    EXPECT_EQ(limit.limit(), 3u);
    // The other rows of that round are refused too; they say nothing new.
    EXPECT_FALSE(limit.on_busy(sent_under, 5));
    EXPECT_FALSE(limit.on_busy(sent_under, 4));
    EXPECT_EQ(limit.limit(), 3u);
    // A row sent again under the cut limit and refused again cuts it again.
    EXPECT_TRUE(limit.on_busy(limit.epoch(), 3));
    EXPECT_EQ(limit.limit(), 1u);
}

TEST(InFlightLimit, AServiceThatTakesOneAtATimeIsSentOneAtATime) {
    InFlightLimit limit;
    limit.on_reply();
    ASSERT_EQ(limit.limit(), 2u);
    EXPECT_TRUE(limit.on_busy(limit.epoch(), 2));
    for (int i = 0; i < 29; ++i) {
        limit.on_reply();
        ASSERT_EQ(limit.limit(), 1u) << "after " << i + 1 << " replies";
    }
    // The limit is never below one, whatever the service says.
    EXPECT_TRUE(limit.on_busy(limit.epoch(), 1));
    EXPECT_EQ(limit.limit(), 1u);
}

TEST(InFlightLimit, PacingBoundsAreKept) {
    InFlightLimit one(BatchPacing{.first = 1, .most = 1});
    for (int i = 0; i < 50; ++i) one.on_reply();
    EXPECT_EQ(one.limit(), 1u);
    InFlightLimit odd(BatchPacing{.first = 20, .most = 3});
    EXPECT_EQ(odd.limit(), 3u);
    InFlightLimit none(BatchPacing{.first = 0, .most = 0});
    EXPECT_EQ(none.limit(), 1u);
}

}  // namespace
}  // namespace batchtool
