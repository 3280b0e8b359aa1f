// Closing the window ends the process at once, even while a worker waits on
// the service, and still writes the settings.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const close_while_working_child;
}  // namespace built_program

namespace {

// Runs the close child in `work` with `mode` ("", "held-save", "held-batch"
// or "late-save") and fails the test unless it ends by itself with status 0.
void run_close_child(const std::filesystem::path& work, const char* mode) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(work.c_str()) != 0) _exit(120);
        if (*mode == '\0') {
            execl(built_program::close_while_working_child,
                  built_program::close_while_working_child, static_cast<char*>(nullptr));
        } else {
            execl(built_program::close_while_working_child,
                  built_program::close_while_working_child, mode, static_cast<char*>(nullptr));
        }
        _exit(121);
    }
    // The reply never comes: only the close sequence can end the child. The
    // limit only keeps a broken build from hanging the test run.
    int status = 0;
    pid_t done = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end after its window was closed";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CloseSequence, EndsTheProcessWhileAGenerationWaitsForItsReply) {
    const batchtool::testing::TempFolder folder;
    const auto& work = folder.path();

    run_close_child(work, "");
    if (HasFatalFailure()) return;

    std::ifstream config(work / "config.txt");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_TRUE(text.str().starts_with("\n")) << text.str();
    EXPECT_NE(text.str().find("\ntts_model\n"), std::string::npos) << text.str();
}

TEST(CloseSequence, RemovesTheHiddenFileOfASaveStillUnderWay) {
    const batchtool::testing::TempFolder folder;
    const auto& work = folder.path();

    run_close_child(work, "held-save");
    if (HasFatalFailure()) return;

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work / "out"))
        left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(CloseSequence, ASaveThatComesToItsHiddenFileAfterTheCloseLeavesNone) {
    const batchtool::testing::TempFolder folder;
    const auto& work = folder.path();

    run_close_child(work, "late-save");
    if (HasFatalFailure()) return;

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work / "out"))
        left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(CloseSequence, PutsEveryRowWhoseAudioHasArrivedInPlace) {
    const batchtool::testing::TempFolder folder;
    const auto& work = folder.path();

    run_close_child(work, "held-batch");
    if (HasFatalFailure()) return;

    // b's request was still out; every other row's audio had arrived.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work / "out"))
        left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"a.wav", "c.wav", "d.wav", "e.wav"}));
    for (const std::string name : {"a.wav", "c.wav", "d.wav", "e.wav"}) {
        std::ifstream wav(work / "out" / name, std::ios::binary);
        std::string head(4, '\0');
        wav.read(head.data(), 4);
        EXPECT_EQ(head, "RIFF") << name;
    }
    // In row order by date.
    const auto time_of = [&](const char* name) {
        return std::filesystem::last_write_time(work / "out" / name);
    };
    EXPECT_LT(time_of("a.wav"), time_of("c.wav"));
    EXPECT_LT(time_of("c.wav"), time_of("d.wav"));
    EXPECT_LT(time_of("d.wav"), time_of("e.wav"));
}

}  // namespace
