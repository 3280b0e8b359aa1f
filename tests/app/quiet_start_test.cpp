// The real program, started as a user starts it, prints nothing of the sound
// libraries' own while it opens the audio system: no ALSA complaints about
// missing cards, no JACK server messages. Standard output stays empty. It
// opens the audio system at its first take, started here with the hotkey.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/x_session.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const bare_audio_open;
extern const char* const BatchGen;
}  // namespace built_program

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The machine's own ALSA configuration probes for sound cards that are not
// there and complains about each; the test services' short one would hide
// that. A library the test run preloads (the sanitizer run keeps PipeWire's
// ALSA plugin loaded in its own processes) would stand in the program from
// its start and hide whether it opened the audio system: the programs started
// here get none, as a user's do.
std::vector<std::string> environment_with_full_alsa_configuration() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("ALSA_CONFIG_PATH=") && !entry.starts_with("LD_PRELOAD=")) {
            env.emplace_back(*e);
        }
    }
    return env;
}

struct Child {
    pid_t pid = -1;
    fs::path out, err;
};

Child start(const char* program, const fs::path& folder) {
    Child child{-1, folder.string() + ".stdout", folder.string() + ".stderr"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, child.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> env_text = environment_with_full_alsa_configuration();
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    const int rc = posix_spawn(&child.pid, program, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return child;
}

// Polls until `done` holds; the limit only keeps a broken build from hanging.
template <class Done>
bool wait_for(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool has_library_loaded(pid_t pid, const std::string& name) {
    std::ifstream maps(fs::path("/proc") / std::to_string(pid) / "maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// What opening the audio system loads, PortAudio itself being linked: ALSA's
// plugins, and through them the sound server's client library, which stays.
bool has_sound_back_end_loaded(pid_t pid) {
    for (const char* name : {"libasound_module_", "libpulse.so", "libpipewire-"}) {
        if (has_library_loaded(pid, name)) return true;
    }
    return false;
}

bool has_entry(const fs::path& folder) {
    std::error_code ec;
    return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

bool has_thread_named(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

int wait_exit(pid_t pid) {
    int status = 0;
    const bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

int sound_library_lines(const std::string& text) {
    int lines = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (line.starts_with("ALSA lib") || line.find("jack server") != std::string_view::npos ||
            line.starts_with("Cannot connect to server") || line.starts_with("JackShm")) {
            ++lines;
        }
        at = end + 1;
    }
    return lines;
}

TEST(QuietStart, TheProgramPrintsNoneOfTheSoundLibrariesMessages) {
    const batchtool::testing::TempFolder temp;

    // Without a handler of its own, a program opening PortAudio here does get
    // them; otherwise this test would prove nothing.
    const fs::path bare_folder = temp / "bare";
    fs::create_directory(bare_folder);
    const Child bare = start(built_program::bare_audio_open, bare_folder);
    ASSERT_GT(bare.pid, 0);
    const int bare_status = wait_exit(bare.pid);
    ASSERT_TRUE(WIFEXITED(bare_status) && WEXITSTATUS(bare_status) == 0) << bare_status;
    ASSERT_GT(sound_library_lines(read_text(bare.err)), 0)
        << "this environment provokes no library messages:\n"
        << read_text(bare.err);

    const fs::path folder = temp / "program";
    fs::create_directory(folder);
    // Settings with a voice and a speech-to-speech model, so that the hotkey
    // starts a take; no key, so nothing is asked of the service.
    std::ofstream(folder / "config.txt") << "\nAdam\neleven_sts_v2\n";
    const Child program = start(built_program::BatchGen, folder);
    ASSERT_GT(program.pid, 0);
    // Nothing opens the audio system before the first take or playback: not
    // while the window is built, nor once it is up.
    ASSERT_TRUE(wait_for([&] { return has_thread_named(program.pid, "hotkey"); }));
    batchtool::testing::send_keys(
        {"search", "--sync", "--onlyvisible", "--name", "Veltaris' Batch Tool V2.0"});
    EXPECT_FALSE(has_sound_back_end_loaded(program.pid));
    // The hotkey ("up", the default) starts a take, which opens the audio
    // system and then makes the take's file; the opening thread ends once
    // PortAudio has probed everything. Pressed again while the program's key
    // watch may not be in place yet.
    const fs::path takes = folder / "Recordings" / "Adam" / "STS_Inputs";
    const bool opened = wait_for([&] {
                            if (has_entry(takes)) return true;
                            batchtool::testing::send_keys({"key", "Up"});
                            std::this_thread::sleep_for(500ms);
                            return has_entry(takes);
                        }) &&
                        wait_for([&] { return !has_thread_named(program.pid, "audio-open"); });
    // Here the opening loads them, so their absence before the take says that
    // the audio system had not been opened.
    EXPECT_TRUE(!opened || has_sound_back_end_loaded(program.pid));
    kill(program.pid, SIGTERM);
    const int status = wait_exit(program.pid);
    ASSERT_TRUE(opened) << "the program did not get through its start";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    const std::string err = read_text(program.err);
    EXPECT_EQ(sound_library_lines(err), 0) << err;
    EXPECT_EQ(read_text(program.out), "");
}

}  // namespace
