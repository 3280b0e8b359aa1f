// Playback through the audio system into the test sound server:
// - peak resident memory of a process playing a 10-minute file against one
//   playing a 1-second file (the file is read a chunk at a time, so the two
//   should be within a few hundred KiB of each other);
// - wall time over the file's own length for 1 s and 10 s files, next to
//   paplay playing the same files (both wait until the sound has played).
// The numbers are for reading, not for gating.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "audio/audio_system.h"
#include "audio/playback.h"
#include "support/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_playback: %s\n", why.c_str());
    std::exit(1);
}

fs::path tone(const fs::path& folder, const std::string& name, double seconds) {
    const fs::path file = folder / name;
    const Status made =
        testing::run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.string(),
                              "synth", std::to_string(seconds), "sine", "440", "vol", "0.2"});
    if (!made) die("sox: " + made.error());
    return file;
}

// VmHWM (peak resident set) of a process in KiB.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Plays `file` in a child process: to its end, or for `limit` when given.
// Returns the child's peak resident memory, read just before it ends.
long child_peak_kib(const char* self, const fs::path& file, std::chrono::seconds limit) {
    int ready[2];
    if (::pipe(ready) != 0) die("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::close(ready[0]);
        ::dup2(ready[1], 3);
        ::execl(self, self, "--play", file.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(ready[1]);
    // The child writes one byte once it has played a little, one more at its end.
    char byte;
    if (::read(ready[0], &byte, 1) != 1) die("the playing child failed to start");
    long peak = -1;
    const auto until = Clock::now() + limit;
    for (;;) {
        const long now = peak_kib(pid);
        if (now > peak) peak = now;
        if (limit.count() > 0 && Clock::now() >= until) break;
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            if (::read(ready[0], &byte, 1) == 1) peak = std::max(peak, peak_kib(pid));
            break;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    return peak;
}

class SignalAfterChunks final : public PlaybackObserver {
  public:
    void chunk_written(long) override {
        if (++chunks_ == 8) (void)!::write(3, "s", 1);
    }

  private:
    int chunks_ = 0;
};

int play_child(const char* file) {
    AudioSystem audio;
    SignalAfterChunks observer;
    const Status played = play_wav_file(audio, file, &observer);
    (void)!::write(3, "e", 1);
    return played ? 0 : 1;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--play") return play_child(argv[2]);
    const bool full = argc == 2 && std::string(argv[1]) == "--full";

    const fs::path folder =
        fs::temp_directory_path() / ("bench-playback-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path one = tone(folder, "1s.wav", 1);
    const fs::path ten = tone(folder, "10s.wav", 10);
    const fs::path long_file = tone(folder, "600s.wav", 600);

    std::printf("Peak resident memory of a playing process (KiB)\n");
    const long short_peak = child_peak_kib(argv[0], one, std::chrono::seconds(0));
    // Reading the file whole would show at once, so a few seconds of the long
    // file tell the same as all ten minutes; --full plays it to the end.
    const auto long_limit = full ? std::chrono::seconds(0) : std::chrono::seconds(5);
    const long long_peak = child_peak_kib(argv[0], long_file, long_limit);
    std::printf("  1 s file, played whole:        %8ld\n", short_peak);
    std::printf("  600 s file (%s): %8ld\n", full ? "played whole    " : "first 5 s played",
                long_peak);
    std::printf("  difference:                    %8ld  (file size %ld KiB)\n",
                long_peak - short_peak, static_cast<long>(fs::file_size(long_file) / 1024));

    std::printf("\nWall time over the file's length (1.0 = exactly as long as the sound)\n");
    AudioSystem audio;
    if (!audio.wait_open()) die("the audio system did not open: " + audio.error());
    for (const auto& [label, file, length] :
         {std::tuple{"1 s", one, 1.0}, std::tuple{"10 s", ten, 10.0}}) {
        auto start = Clock::now();
        const Status played = play_wav_file(audio, file);
        if (!played) die(played.error());
        const double ours = seconds_since(start) / length;
        start = Clock::now();
        const Status paplay = testing::run_program({"paplay", file.string()});
        if (!paplay) die("paplay: " + paplay.error());
        const double theirs = seconds_since(start) / length;
        std::printf("  %-4s  ours %.3f   paplay %.3f   ours - paplay %+.3f\n", label, ours, theirs,
                    ours - theirs);
    }
    fs::remove_all(folder);
    return 0;
}
