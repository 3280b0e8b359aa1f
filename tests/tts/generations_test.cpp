// The owner of the text-to-speech operations, without a window: the pause
// and the counters that every batch run shares, and the close of every run
// under way.
#include "tts/generations.h"

#include <string>
#include <vector>

#include "batch_fixture.h"
#include "probes/tts_probes.h"

namespace batchtool::testing {
namespace {

using Lines = std::vector<std::string>;

TEST_F(BatchFixture, ARunStartedWhileAnotherGoesOnSetsTheSharedCountsAfreshAndBothAddToThem) {
    pacing.most = 1;
    service.set_gated(true);
    const auto first = start_run("a,0123456789\n", "long.csv");
    ASSERT_TRUE(eventually([&] { return service.waiting() == 1; }));
    // The second run waits at the pause, which holds every run, with its
    // total of 5 as the counts' total.
    toggle_pause();
    const auto second = start_run("b,hello\n", "short.csv");
    ASSERT_TRUE(
        eventually([&] { return BatchRunProbe::waiting_with_sent(*second) == std::size_t{0}; }));

    service.release_one();
    ASSERT_TRUE(ended(first));
    service.set_gated(false);
    toggle_pause();
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(
        window.told(),
        (Lines{"maximum: 10", "maximum: 5", saved("a"), "log: a.wav - 0123456789", "progress: 10/5",
               COMPLETED, saved("b"), "log: b.wav - hello", "progress: 15/5", COMPLETED}));
}

TEST_F(BatchFixture, ACancelledPickerLeavesTheCountsOfARunUnderWayAsTheyWere) {
    pacing.most = 1;
    service.set_gated(true);
    const auto earlier = start_run("a,one\nb,sixsix\n");
    ASSERT_TRUE(eventually([&] { return service.waiting() == 1; }));
    toggle_pause();
    service.set_gated(false);
    // Told by the run's thread before it waits again: the wait it is in
    // from here on is the pause.
    ASSERT_TRUE(eventually([&] { return window.progress() == Lines{"3/9"}; }));
    ASSERT_TRUE(
        eventually([&] { return BatchRunProbe::waiting_with_sent(*earlier) == std::size_t{1}; }));

    window.answer_picker(std::nullopt);
    const auto cancelled = generations().start_batch();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(ended(*cancelled));
    toggle_pause();
    ASSERT_TRUE(ended(earlier));
    EXPECT_EQ(window.told(),
              (Lines{"maximum: 9", saved("a"), "log: a.wav - one", "progress: 3/9", COMPLETED,
                     saved("b"), "log: b.wav - sixsix", "progress: 9/9", COMPLETED}));
    EXPECT_EQ(tts_requests(), 2u);
}

TEST_F(BatchFixture, TheCloseReachesEveryRunUnderWay) {
    pacing.most = 1;
    service.set_gated(true);
    const auto sending = start_run("a,one\nb,two\n", "first.csv");
    ASSERT_TRUE(eventually([&] { return service.waiting() == 1; }));
    toggle_pause();
    const auto paused = start_run("c,three\n", "second.csv");
    ASSERT_TRUE(
        eventually([&] { return BatchRunProbe::waiting_with_sent(*paused) == std::size_t{0}; }));
    const Lines told_before = window.told();

    generations().close();
    EXPECT_TRUE(ended(paused));
    // The row still out when the window closed is not written when it comes.
    service.set_gated(false);
    ASSERT_TRUE(ended(sending));
    EXPECT_EQ(window.told(), told_before);
    EXPECT_EQ(sent_texts(), Lines{"one"});
    EXPECT_FALSE(std::filesystem::exists(out() / "a.wav"));
    EXPECT_EQ(part_files(), 0u);
}

}  // namespace
}  // namespace batchtool::testing
