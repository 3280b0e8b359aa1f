// Start-up time (process start to "window shown and event loop running") and
// idle resident memory (once everything start-up began, the key's read
// included, has finished) of the real program against a bare Qt window, both
// built in the same run and started the same way: as child processes on Qt's
// offscreen platform, each in an empty working folder of its own, so that
// every start of the real program is a first start. The numbers are for
// reading, not for gating.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "timing.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const startup_probe;
extern const char* const bare_window;
}  // namespace built_program

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using batchtool::bench::median;

constexpr int kRuns = 21;

struct Start {
    double ms = 0;       // to the window shown
    double idle_ms = 0;  // to everything started being done (the key read)
    long rss_kib = 0;    // when idle
};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
    std::exit(1);
}

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts `program` in `folder` and waits for its lines "shown" and "idle <kib>".
// The child's diagnostics (a sound library's complaints, say)
// go to `log` beside the folder, so the folder stays empty and the report
// stays readable; they are shown when the child fails.
Start start_once(const std::string& program, const fs::path& folder) {
    const fs::path log = folder.string() + ".stderr";
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> env_text = child_environment();
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    const auto begin = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) die("cannot start " + program + ": " + std::strerror(spawned));

    std::string out;
    char buffer[256];
    Start start;
    bool shown = false, idle = false;
    auto since_begin = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    };
    while (!idle) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (!shown && out.find("shown\n") != std::string::npos) {
            start.ms = since_begin();
            shown = true;
        }
        const auto at = out.find("idle ");
        if (shown && at != std::string::npos && out.find('\n', at) != std::string::npos) {
            start.idle_ms = since_begin();
            start.rss_kib = std::stol(out.substr(at + 5));
            idle = true;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!idle) die(program + " ended without its idle line; output: " + out + read_text(log));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(program + " did not exit cleanly: " + read_text(log));
    return start;
}

struct Series {
    std::vector<double> ms, idle_ms, rss_mib;
};

}  // namespace

int main() {
    const fs::path root =
        fs::temp_directory_path() / ("batchtool-bench-startup-" + std::to_string(getpid()));
    fs::create_directories(root);
    int folder_number = 0;
    auto fresh_folder = [&] {
        const fs::path folder = root / std::to_string(folder_number++);
        fs::create_directories(folder);
        return folder;
    };

    // One untimed start of each fills the file cache, so that neither pays
    // for reading its libraries from disk.
    start_once(built_program::startup_probe, fresh_folder());
    start_once(built_program::bare_window, fresh_folder());

    // Alternate the two so that a slow phase of the machine hits both.
    Series program, bare;
    for (int i = 0; i < kRuns; ++i) {
        for (auto [path, series] : {std::pair{built_program::startup_probe, &program},
                                    std::pair{built_program::bare_window, &bare}}) {
            const Start s = start_once(path, fresh_folder());
            series->ms.push_back(s.ms);
            series->idle_ms.push_back(s.idle_ms);
            series->rss_mib.push_back(s.rss_kib / 1024.0);
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);

    const double program_ms = median(program.ms), bare_ms = median(bare.ms);
    const double program_mib = median(program.rss_mib), bare_mib = median(bare.rss_mib);
    std::printf(
        "Start-up to window shown (median of %d starts each, alternating, offscreen, "
        "empty folder)\n",
        kRuns);
    std::printf("  startup: program %.1f ms, bare Qt window %.1f ms, ratio %.2f\n", program_ms,
                bare_ms, program_ms / bare_ms);
    std::printf("  idle (the key read, after the window shows): program %.1f ms from start\n",
                median(program.idle_ms));
    std::printf(
        "  idle memory (VmRSS, key read): program %.1f MiB, bare Qt window "
        "%.1f MiB, ratio %.2f\n",
        program_mib, bare_mib, program_mib / bare_mib);
    return 0;
}
