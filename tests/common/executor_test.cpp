// The executor keeps every thread it starts while its work runs and joins it
// once the work has ended; a start that cannot have a thread is a failure with
// the work not run; abandon() lets work that is stuck go without waiting for
// it; and an owner that goes while its work runs ends the process, named.
#include "common/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/core_event_loop.h"

namespace batchtool::testing {
namespace {

using namespace std::chrono_literals;

// Waits for `done`, for at most a limit far beyond any normal wait.
template <class Done>
bool wait_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A gate that work waits behind; it outlives the work that holds it.
struct Gate {
    std::atomic<bool> open{false};
    void wait() { open.wait(false); }
    void release() {
        open = true;
        open.notify_all();
    }
};

TEST(Executor, AbandonLetsStuckWorkGoWithoutWaitingAndStillCountsWhatHoldsTheOwner) {
    auto executor = std::make_unique<Executor>(nullptr);
    auto stuck = std::make_shared<Gate>();
    auto held = std::make_shared<Gate>();
    ASSERT_TRUE(executor->start("stuck", [stuck] { stuck->wait(); }, Executor::Holds::nothing));
    ASSERT_TRUE(executor->start("held", [held] { held->wait(); }));
    ASSERT_TRUE(executor->start("quick", [] {}, Executor::Holds::nothing));

    // abandon() on a thread of its own, so that one that waited shows as a
    // call that never returns, not as a test that never ends.
    std::atomic<bool> returned{false};
    std::vector<std::string> let_go;
    std::thread closing([&] {
        let_go = executor->abandon();
        returned = true;
    });
    const bool came_back = wait_until([&] { return returned.load(); });
    if (!came_back) {
        stuck->release();
        held->release();
    }
    closing.join();
    ASSERT_TRUE(came_back) << "abandon() waited for the work still running";
    // "quick" may have ended before abandon() or been let go by it.
    std::erase(let_go, std::string("quick"));
    std::sort(let_go.begin(), let_go.end());
    EXPECT_EQ(let_go, (std::vector<std::string>{"held", "stuck"}));

    // Let go, the work holding the owner still counts until it ends.
    EXPECT_EQ(executor->running(), 1);
    held->release();
    EXPECT_TRUE(wait_until([&] { return executor->running() == 0; }));
    // The stuck work holds nothing: the executor goes without waiting for it.
    executor.reset();
    stuck->release();
}

TEST(Executor, AJoinWaitsForTheWorkAndANewStartReapsWhatEnded) {
    const Executor executor(nullptr);
    auto gate = std::make_shared<Gate>();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(executor.start("joined", [gate, &ran] {
            gate->wait();
            ++ran;
        }));
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        executor.join();
        joined = true;
    });
    gate->release();
    joiner.join();
    EXPECT_TRUE(joined.load());
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(executor.running(), 0);
}

#if !defined(__SANITIZE_ADDRESS__)
// A thread's stack is given back only when the thread is joined (or let go),
// so with room for a few stacks only, many short jobs one after the other
// can all start only if each start joins the threads that have ended.
[[noreturn]] void many_jobs_in_little_room() {
    const Executor executor(nullptr);
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    std::size_t stack = 0;
    pthread_attr_getstacksize(&attributes, &stack);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit room{0, 0};
    getrlimit(RLIMIT_AS, &room);
    room.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + 4 * stack;
    setrlimit(RLIMIT_AS, &room);
    for (int i = 0; i < 32; ++i) {
        std::atomic<bool> ended{false};
        const Status started = executor.start("short", [&ended] { ended = true; });
        if (!started) {
            std::fprintf(stderr, "job %d: %s\n", i, started.error().c_str());
            std::_Exit(1);
        }
        // Ended as the executor counts it, not only as the job says.
        while (!ended.load() || executor.running() != 0) std::this_thread::yield();
    }
    executor.join();
    std::fprintf(stderr, "all started\n");
    std::_Exit(0);
}

TEST(ExecutorDeathTest, EndedThreadsAreJoinedSoTheirStacksComeBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(many_jobs_in_little_room(), ::testing::ExitedWithCode(0), "all started");
}

// No room left for another thread's stack: the start fails, says why, and
// the work neither runs nor counts.
[[noreturn]] void start_without_room() {
    const Executor executor(nullptr);
    leave_no_room_for_a_thread();
    std::atomic<bool> ran{false};
    const Status started = executor.start("no-room", [&ran] { ran = true; });
    std::fprintf(stderr, "%s ran=%d running=%d\n", started ? "started" : started.error().c_str(),
                 ran.load() ? 1 : 0, executor.running());
    std::_Exit(started ? 1 : 0);
}

TEST(ExecutorDeathTest, AStartWithNoThreadToBeHadFailsAndTheWorkIsNotRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(0),
                "no thread could be started for no-room: .* ran=0 running=0");
}
#endif

TEST(ExecutorDeathTest, AnOwnerGoneWhileItsWorkRunsEndsTheProcessEvenAfterAbandon) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto gate = std::make_shared<Gate>();
            const Executor executor(nullptr);
            (void)executor.start("still-busy", [gate] { gate->wait(); });
            (void)executor.abandon();
        },
        "Owner destroyed while its work still runs: still-busy");
}

}  // namespace
}  // namespace batchtool::testing
