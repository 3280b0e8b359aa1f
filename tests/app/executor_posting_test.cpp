// Work handed to the UI thread from other threads runs there, one unit at a
// time, in the order it was posted; the waiting variant returns the answer.
// Work started off the UI thread never outlives an owner it uses, and what
// it hands back after the owner has gone is dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/executor.h"
#include "gui_support/app_fixture.h"
#include "support/core_event_loop.h"

namespace batchtool::testing {
namespace {

TEST(Posting, UnitsRunOnTheUiThreadInPostingOrder) {
    QObject ui_object;
    const Executor poster(&ui_object);
    std::vector<int> order;
    std::atomic<int> off_thread{0};
    QThread* const ui_thread = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            poster.post([&, i] {
                if (QThread::currentThread() != ui_thread) ++off_thread;
                order.push_back(i);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 200; }, kWaitLimit))
        << "units run: " << order.size();
    EXPECT_EQ(off_thread.load(), 0);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Posting, AWaitingPostReturnsTheUiThreadsAnswer) {
    QObject ui_object;
    const Executor poster(&ui_object);
    int state = 41;
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = poster.post_and_wait([&] { return ++state; });
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kWaitLimit))
        << "the waiting post never returned";
    worker.join();
    EXPECT_EQ(answer.load(), 42);
    // On the UI thread itself it runs at once instead of waiting for ever.
    EXPECT_EQ(poster.post_and_wait([&] { return state * 2; }), 84);
}

TEST(Executor, WhatIsHandedBackAfterTheOwnerHasGoneIsDropped) {
    auto owner = std::make_unique<QObject>();
    auto workers = std::make_unique<Executor>(owner.get());
    const auto back = workers->way_back();
    std::atomic<int> ran{0};
    back([&] { ++ran; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load() == 1; }, kWaitLimit))
        << "the unit never ran";
    workers.reset();
    owner.reset();
    // A call into the store left behind answers now: nothing is there to reach.
    std::thread late([&] { back([&] { ++ran; }); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.load(), 1);
}

TEST(Executor, CountsWorkHoldingTheOwnerUntilItEnds) {
    QObject owner;
    const Executor workers(&owner);
    std::atomic<bool> release{false};
    std::atomic<bool> left_behind_release{false};
    ASSERT_TRUE(workers.start("held", [&] { release.wait(false); }));
    ASSERT_TRUE(
        workers.start("left", [&] { left_behind_release.wait(false); }, Executor::Holds::nothing));
    EXPECT_EQ(workers.running(), 1);
    // A failure that escapes the work ends it, and only it.
    ASSERT_TRUE(workers.start("throws", [] { throw std::runtime_error("no"); }));
    release = true;
    release.notify_all();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workers.running() == 0; }, kWaitLimit))
        << "workers still running: " << workers.running();
    left_behind_release = true;
    left_behind_release.notify_all();
}

TEST(ExecutorDeathTest, AnOwnerDestroyedWhileItsWorkRunsEndsTheProcessNamingTheWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QObject owner;
            std::atomic<bool> never{false};
            {
                const Executor workers(&owner);
                (void)workers.start("still-busy", [&] { never.wait(false); });
            }
        },
        "still-busy");
}

#if !defined(__SANITIZE_ADDRESS__)
// No room left for another thread's stack: the start fails and says why.
[[noreturn]] void start_without_room() {
    QObject owner;
    const Executor workers(&owner);
    leave_no_room_for_a_thread();
    const Status started = workers.start("no-room", [] {});
    std::fprintf(stderr, "%s\n", started ? "started" : started.error().c_str());
    std::_Exit(started ? 1 : 0);
}

TEST(ExecutorDeathTest, AThreadThatCannotBeHadIsAFailureNotACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(0),
                "no thread could be started for no-room");
}
#endif

}  // namespace
}  // namespace batchtool::testing
