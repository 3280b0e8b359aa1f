// The take's file when a recorder cannot be made: what was opened for it is
// closed and what was made is removed, whichever step fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "recording/capture_stream.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// The lowest descriptor number free now: the next one the process is given.
int lowest_free_descriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

// The take's file is opened, then its event descriptor cannot be had: the
// process may hold no descriptor past the one the file is given.
TEST(SpeechRecorderTest, AFailedCreationClosesTheFileItOpenedAndRemovesIt) {
    testing::TempFolder folder;
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{false};
    const fs::path take = folder / "take.wav";

    const int file_fd = lowest_free_descriptor();
    ASSERT_GE(file_fd, 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit one_more = before;
    one_more.rlim_cur = static_cast<rlim_t>(file_fd) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one_more), 0);
    auto recorder = SpeechRecorder::create(take, {vad, frames, is_recording});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_FALSE(recorder) << "the recorder was made with no descriptor to spare";
    EXPECT_NE(recorder.error().find("event descriptor"), std::string::npos) << recorder.error();
    EXPECT_EQ(lowest_free_descriptor(), file_fd) << "the take's file is still open";
    EXPECT_FALSE(fs::exists(fs::symlink_status(take))) << "the take's file was left behind";
}

}  // namespace
}  // namespace batchtool
