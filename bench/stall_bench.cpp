// How long the window's thread waits in a recording's start and stop (the
// calls the UI thread makes for a take) while three playbacks start, play and
// end over and over on threads of their own, next to the same takes with no
// playback. The longest of these calls is the longest stall of the window's
// event loop that a take causes. The numbers are for reading, not for gating.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_system.h"
#include "audio/playback.h"
#include "recording/capture_stream.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "support/audio_fixtures.h"
#include "support/mic_feeder.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using namespace std::chrono_literals;

// The player threads call this too, so a failed playback ends the whole process, not just its own
// thread.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_stall: %s\n", why.c_str());
    std::exit(1);
}

constexpr int TAKES = 30;
constexpr int PLAYERS = 3;

// Both vectors get one entry per take, in take order. The count covers all players together and
// stays 0 in a run without playback.
struct Stalls {
    std::vector<double> start_ms, stop_ms;
    int played = 0;
};

Stalls run(const AudioSystem& audio, const fs::path& folder, const fs::path& tone, bool playing) {
    std::atomic<bool> done{false};
    std::atomic<int> played{0};
    std::vector<std::thread> players;
    if (playing) {
        for (int i = 0; i < PLAYERS; ++i) {
            players.emplace_back([&, i] {
                // The players begin at 0, 37 and 74 ms, so their playbacks don't all start and end
                // together.
                std::this_thread::sleep_for(std::chrono::milliseconds(37 * i));  // out of step
                // The flag is read only between playbacks, so a player finishes the tone it is on
                // before it leaves.
                while (!done) {
                    if (const Status ok = play_wav_file(audio, tone); !ok) die(ok.error());
                    ++played;
                }
            });
        }
        // Longer than the last player's 74 ms delay, so all of them are past it before the first
        // take is timed.
        std::this_thread::sleep_for(200ms);
    }
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{false};
    Stalls stalls;
    for (int take = 0; take < TAKES; ++take) {
        is_recording = true;
        frames.reset();
        // Declared outside the timed lambda because the error check and the stop below still need
        // it.
        Result<std::unique_ptr<CaptureStream>> capture;
        stalls.start_ms.push_back(bench::time_ms([&] {
            capture = CaptureStream::start(audio, folder / "take.wav", {vad, frames, is_recording});
        }));
        if (!capture) die(capture.error());
        // With the 23 ms pause below, a take lasts at least 83 ms. Thirty takes thus span at least
        // 2.49 s, about ten lengths of the 0.25 s tone.
        std::this_thread::sleep_for(60ms);
        is_recording = false;
        stalls.stop_ms.push_back(bench::time_ms([&] { (void)(*capture)->stop_and_close(); }));
        std::this_thread::sleep_for(23ms);
    }
    // Must come before the joins, or the players would loop forever. They hold references to this
    // function's locals, so they must end before it returns, and the count is final only then.
    done = true;
    for (auto& t : players) t.join();
    stalls.played = played;
    return stalls;
}

// Needs a non-empty vector, which a run gives as long as TAKES is above zero.
double longest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main() {
    AudioSystem audio;
    // Waiting here keeps the opening of the audio system out of the first take's start time.
    if (!audio.wait_open()) die("the audio system: " + audio.error());
    const fs::path folder =
        fs::temp_directory_path() / ("bench-stall-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path tone = folder / "tone.wav";
    if (const Status made =
            testing::run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(),
                                  "synth", "0.25", "sine", "440", "vol", "0.2"});
        !made) {
        die("sox: " + made.error());
    }
    testing::MicFeeder mic;  // the capture gets its buffers: silence

    const Stalls quiet = run(audio, folder, tone, false);
    const Stalls busy = run(audio, folder, tone, true);
    fs::remove_all(folder);

    std::printf("%d takes started and stopped on this thread; %d playbacks of 0.25 s meanwhile\n",
                TAKES, busy.played);
    std::printf("%-34s %12s %12s\n", "", "no playback", "3 playbacks");
    std::printf("%-34s %9.1f ms %9.1f ms\n", "start: median", bench::median(quiet.start_ms),
                bench::median(busy.start_ms));
    std::printf("%-34s %9.1f ms %9.1f ms\n", "start: longest", longest(quiet.start_ms),
                longest(busy.start_ms));
    std::printf("%-34s %9.1f ms %9.1f ms\n", "stop: median", bench::median(quiet.stop_ms),
                bench::median(busy.stop_ms));
    std::printf("%-34s %9.1f ms %9.1f ms\n", "stop: longest", longest(quiet.stop_ms),
                longest(busy.stop_ms));
    // The worst single call, not a sum: a 4 ms start and a 9 ms stop count as 9.
    const double worst_quiet = std::max(longest(quiet.start_ms), longest(quiet.stop_ms));
    const double worst_busy = std::max(longest(busy.start_ms), longest(busy.stop_ms));
    std::printf(
        "longest stall: %.1f ms with playbacks, %.1f ms without: %+.1f ms (goal: at most "
        "+16 ms, one frame)\n",
        worst_busy, worst_quiet, worst_busy - worst_quiet);
    return 0;
}
