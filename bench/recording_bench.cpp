// Times the capture callback's work per 40 ms buffer over one hour of speech
// and pauses, written to a real file, against a bare write of the same
// buffers to a file of the same kind. Prints percentiles and the share of the
// 40 ms budget; the numbers are for reading, not for gating.

#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/sound_file.h"
#include "recording/capture_stream.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "support/mic_feeder.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBuffer = SpeechRecorder::BUFFER_SAMPLES;
constexpr std::size_t kBuffersPerHour = 3600 * 25;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_recording: %s\n", why.c_str());
    std::exit(1);
}

struct Percentiles {
    double p50, p99, max;  // microseconds
};

Percentiles percentiles(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
    return {at(0.50), at(0.99), us.back()};
}

void print(const char* name, const Percentiles& p) {
    std::printf("%-34s p50 %7.1f us   p99 %7.1f us   max %8.1f us   p99/40ms %.4f\n", name, p.p50,
                p.p99, p.max, p.p99 / 40000.0);
}

// One hour of microphone input: phrases with pauses under the stop length
// between them, so the take runs on; a longer pause every minute ends a
// take, and the next one starts at once, as a user's next press would.
std::vector<std::int16_t> hour_of_input() {
    const std::vector<std::string> phrases = {"Please record the next line slowly and clearly",
                                              "The weather will be fine tomorrow morning",
                                              "Seven hundred and twenty one",
                                              "Thank you, that was the last one"};
    std::vector<std::int16_t> minute;
    for (std::size_t i = 0; minute.size() < 60 * 16000; ++i) {
        const auto speech = testing::speech_samples(phrases[i % phrases.size()]);
        minute.insert(minute.end(), speech.begin(), speech.end());
        minute.insert(minute.end(), static_cast<std::size_t>(16000 * (0.3 + 0.4 * (i % 4))), 0);
    }
    minute.resize(58 * 16000);
    minute.resize(60 * 16000, 0);  // two seconds of silence end the minute's take
    std::vector<std::int16_t> hour;
    hour.reserve(kBuffersPerHour * kBuffer);
    while (hour.size() < kBuffersPerHour * kBuffer)
        hour.insert(hour.end(), minute.begin(), minute.end());
    hour.resize(kBuffersPerHour * kBuffer);
    return hour;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "bench-recording-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temporary folder");
    const fs::path folder = pattern;
    const std::vector<std::int16_t> input = hour_of_input();

    // The callback's work: two detector calls and the write, header kept whole.
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{true};
    auto recorder = SpeechRecorder::create(folder / "take.wav", {vad, frames, is_recording});
    if (!recorder) die(recorder.error());
    std::vector<double> callback_us;
    callback_us.reserve(kBuffersPerHour);
    std::size_t takes = 1;
    for (std::size_t b = 0; b < kBuffersPerHour; ++b) {
        const std::span<const std::int16_t> buffer(input.data() + b * kBuffer, kBuffer);
        const auto start = Clock::now();
        const auto outcome = (*recorder)->take(buffer);
        callback_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (outcome == SpeechRecorder::Outcome::ended) {
            (*recorder)->drain_ended();
            frames.reset();
            is_recording = true;
            ++takes;
        }
    }
    const auto written = fs::file_size(folder / "take.wav");
    if (auto closed = (*recorder)->close(); !closed) die(closed.error());

    // Baseline: every buffer written whole to a plain WAV file, no detector
    // and no header rewrite.
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SoundFile bare = open_sound_file(folder / "bare.wav", SFM_WRITE, &info);
    if (!bare) die(sf_strerror(nullptr));
    std::vector<double> bare_us;
    bare_us.reserve(kBuffersPerHour);
    for (std::size_t b = 0; b < kBuffersPerHour; ++b) {
        const auto start = Clock::now();
        sf_write_short(bare.get(), input.data() + b * kBuffer, kBuffer);
        bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    bare.reset();

    const Percentiles callback = percentiles(callback_us);
    const Percentiles baseline = percentiles(bare_us);
    std::printf("one hour of input: %zu buffers of 40 ms, %zu takes, %.1f MB of speech kept\n",
                kBuffersPerHour, takes, static_cast<double>(written) / 1e6);
    print("capture callback work", callback);
    print("baseline: bare WAV write", baseline);
    std::printf("ratio callback / baseline: p50 %.2f  p99 %.2f\n", callback.p50 / baseline.p50,
                callback.p99 / baseline.p99);
    std::printf("goal: p99 at most 200 us (p99/40ms at most 0.005): %s\n",
                callback.p99 <= 200.0 ? "met" : "NOT met");
    fs::remove_all(folder);
    return 0;
}
