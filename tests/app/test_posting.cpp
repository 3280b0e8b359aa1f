// Work handed to the UI thread from other threads runs there, one unit at a
// time, in the order it was posted; the waiting variant returns the answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "common/posting.h"
#include "gui_support/app_fixture.h"

namespace batchtool::testing {
namespace {

TEST(Posting, UnitsRunOnTheUiThreadInPostingOrder) {
    QObject ui_object;
    const Poster poster(&ui_object);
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
    ASSERT_TRUE(wait_until([&] { return order.size() == 200; }));
    EXPECT_EQ(off_thread.load(), 0);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Posting, AWaitingPostReturnsTheUiThreadsAnswer) {
    QObject ui_object;
    const Poster poster(&ui_object);
    int state = 41;
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = poster.post_and_wait([&] { return ++state; });
        done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answer.load(), 42);
    // On the UI thread itself it runs at once instead of waiting for ever.
    EXPECT_EQ(poster.post_and_wait([&] { return state * 2; }), 84);
}

}  // namespace
}  // namespace batchtool::testing
