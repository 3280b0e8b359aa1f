// Times the WAV rewrite against sox doing the same conversion on the same
// files, and CSV parsing against a bare scan for line ends of the same text.
// Prints medians of several runs; the numbers are for reading, not for gating.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/csv_reader.h"
#include "common/text.h"
#include "support/audio_fixtures.h"
#include "tts/audio_file.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

// Median wall time in milliseconds of `runs` calls; `prepare` runs untimed before each.
double median_ms(const std::function<void()>& prepare, const std::function<void()>& work,
                 int runs = kRuns) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_audio: %s\n", why.c_str());
    std::exit(1);
}

void bench_rewrite(const fs::path& work_folder) {
    const std::string paragraph =
        "Batch generation turns every row of a table into a spoken file. "
        "Each reply is decoded and written again as sixteen bit samples, "
        "so that every player and editor can open it without surprises. ";
    std::string text;
    for (int i = 0; i < 4; ++i) text += paragraph;

    struct Input {
        const char* name;
        fs::path file;
    };
    const Input inputs[] = {
        {"MP3 60 s 44.1 kHz stereo",
         testing::make_speech_file(text, testing::AudioFormat::mp3, 44100, 2, 60)},
        {"WAV 60 s 44.1 kHz stereo",
         testing::make_speech_file(text, testing::AudioFormat::wav_pcm16, 44100, 2, 60)},
    };

    std::printf("WAV rewrite (median of %d runs; baseline: sox -b 16 -e signed-integer)\n", kRuns);
    std::printf("  note: the rewrite syncs its file to disk before the rename; sox does not\n");
    for (const Input& input : inputs) {
        const fs::path ours = work_folder / "ours.wav";
        const fs::path theirs = work_folder / "sox.wav";
        const double ours_ms = median_ms(
            [&] { fs::copy_file(input.file, ours, fs::copy_options::overwrite_existing); },
            [&] {
                if (auto done = rewrite_as_pcm16_wav(ours); !done) die(done.error());
            });
        const double sox_ms = median_ms(
            [] {},
            [&] {
                if (auto done = testing::run_program({"sox", input.file.string(), "-b", "16", "-e",
                                                      "signed-integer", theirs.string()});
                    !done) {
                    die(done.error());
                }
            });
        std::printf("  %-26s rewrite %8.2f ms   sox %8.2f ms   ratio %.2f\n", input.name, ours_ms,
                    sox_ms, ours_ms / sox_ms);
    }
}

void bench_csv() {
    constexpr int kRows = 100000;
    std::string text;
    for (int i = 0; i < kRows; ++i) {
        text += "line_" + std::to_string(i) + ",";
        if (i % 4 == 0) {
            text +=
                "\"Caf\xC3\xA9 n\xC2\xBA" + std::to_string(i) + ", \"\"quoted\"\" and\nwrapped\"";
        } else {
            text += "A plain sentence of ordinary length, number " + std::to_string(i);
        }
        text += (i % 2 == 0) ? "\r\n" : "\n";
    }

    std::size_t rows = 0;
    std::size_t characters = 0;
    const double parse_ms = median_ms([] {},
                                      [&] {
                                          auto parsed = parse_csv(text);
                                          if (!parsed) die(parsed.error());
                                          rows = parsed->size();
                                          characters = 0;
                                          for (const auto& row : *parsed) {
                                              if (row.size() >= 2)
                                                  characters += count_code_points(row[1]);
                                          }
                                      });
    std::size_t line_ends = 0;
    const double scan_ms = median_ms(
        [] {},
        [&] { line_ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); });
    if (rows != kRows) die("parsed " + std::to_string(rows) + " rows");

    std::printf(
        "CSV parse and count, %d rows, %.1f MB (median of %d runs; baseline: line-end scan)\n",
        kRows, static_cast<double>(text.size()) / 1e6, kRuns);
    std::printf(
        "  parse+count %8.2f ms (%.0f rows/s, %zu characters)   scan %8.3f ms (%zu line ends)"
        "   ratio %.1f\n",
        parse_ms, kRows / (parse_ms / 1000.0), characters, scan_ms, line_ends, parse_ms / scan_ms);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "bench-audio-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot create a work folder");
    const fs::path work_folder = pattern;
    try {
        bench_rewrite(work_folder);
    } catch (const std::exception& e) {
        fs::remove_all(work_folder);
        die(e.what());
    }
    fs::remove_all(work_folder);
    bench_csv();
    return 0;
}
