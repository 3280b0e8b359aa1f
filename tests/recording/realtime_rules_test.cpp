// The capture callback's work, counted from outside: it must not allocate
// and must not take a lock, from the first buffer of a take to its automatic
// stop. This program replaces the C allocator and the mutex lock with
// counting forwarders to the C library's own, so it holds no other tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "recording/capture_stream.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "support/mic_feeder.h"
#include "support/take_replay.h"
#include "support/temp_folder.h"

// A sanitizer brings an allocator of its own, which these forwarders would
// bypass; under one the test is skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNTING_FORWARDERS 0
#else
#define COUNTING_FORWARDERS 1
#endif

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;
}  // namespace

#if COUNTING_FORWARDERS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
using MutexLock = int (*)(pthread_mutex_t*);
// Looked up before main, outside any counted stretch.
const MutexLock real_mutex_lock =
    reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
}  // namespace

extern "C" {
void* malloc(size_t n) {
    if (counting) ++allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (counting) ++allocations;
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
int pthread_mutex_lock(pthread_mutex_t* m) {
    if (counting) ++locks;
    return real_mutex_lock(m);
}
}
#endif

namespace batchtool {
namespace {

TEST(CaptureCallback, NeitherAllocatesNorLocksFromFirstBufferToTheStop) {
#if !COUNTING_FORWARDERS
    GTEST_SKIP() << "a sanitizer's allocator is in use";
#endif
    // The counters see this thread's calls only, so a check that they work
    // comes first.
    std::mutex probe_mutex;
    counting = true;
    void* probe = std::malloc(16);
    probe_mutex.lock();
    counting = false;
    probe_mutex.unlock();
    std::free(probe);
    ASSERT_EQ(allocations, 1) << "the counting allocator is not in use";
    ASSERT_EQ(locks, 1) << "the counting mutex lock is not in use";
    allocations = 0;
    locks = 0;

    testing::TempFolder folder;
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{true};
    auto recorder = SpeechRecorder::create(folder.path() / "take.wav", {vad, frames, is_recording});
    ASSERT_TRUE(recorder) << recorder.error();

    // Speech with short pauses, then the silence that ends the take.
    std::vector<std::int16_t> input(16000 / 4, 0);
    for (const char* words : {"Seven green apples", "and one blue pear"}) {
        const auto speech = testing::speech_samples(words);
        input.insert(input.end(), speech.begin(), speech.end());
        input.insert(input.end(), 16000, 0);
    }
    input.insert(input.end(), 3 * 16000, 0);
    const std::size_t buffer = SpeechRecorder::BUFFER_SAMPLES;

    long buffers = 0;
    bool ended = false;
    for (std::size_t at = 0; at + buffer <= input.size() && !ended; at += buffer) {
        const std::span<const std::int16_t> piece(input.data() + at, buffer);
        counting = true;
        ended = (*recorder)->take(piece) == SpeechRecorder::Outcome::ended;
        counting = false;
        ++buffers;
    }
    ASSERT_TRUE(ended) << "the take never stopped";
    EXPECT_EQ(allocations, 0) << "allocations in " << buffers << " buffers";
    EXPECT_EQ(locks, 0) << "mutex locks in " << buffers << " buffers";
    ASSERT_TRUE((*recorder)->close());

    // The counted run wrote the whole take: the kept speech of both phrases
    // and the 100 frames that ended it, as a fresh detector judges the input.
    const auto take = testing::read_take(folder.path() / "take.wav");
    ASSERT_TRUE(take) << take.error();
    const testing::Replay replay = testing::replay_from(input, 0);
    ASSERT_TRUE(replay.stopped);
    std::vector<std::int16_t> expected = replay.speech;
    expected.insert(expected.end(), replay.trailing.begin(), replay.trailing.end());
    EXPECT_TRUE(*take == expected)
        << "take of " << take->size() << " samples, expected " << expected.size();
}

}  // namespace
}  // namespace batchtool
