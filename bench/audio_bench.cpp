// Times the WAV rewrite against sox doing the same conversion on the same
// files, and CSV parsing against a bare scan for line ends of the same text.
// Prints medians of several runs; the numbers are for reading, not for gating.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "common/csv_reader.h"
#include "common/text.h"
#include "support/audio_fixtures.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using bench::median;
using bench::time_ms;

// Sets two conversions against simpler baselines and prints median wall times. main makes a
// temporary folder, hands it to bench_rewrite, removes it and then calls bench_csv, which works on
// text in memory. Failures end the process through die, so a row of figures appears only after the
// calls behind it have succeeded.
constexpr int kRuns = 15;

// Median wall time in milliseconds of `runs` calls; `prepare` runs untimed before each.
double median_ms(const std::function<void()>& prepare, const std::function<void()>& work,
                 int runs = kRuns) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        times.push_back(time_ms(work));
    }
    return median(std::move(times));
}

// std::exit does not unwind the stack, so the catch in main never sees a failure reported here.
// Being noreturn, it lets callers use a result straight after the check.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_audio: %s\n", why.c_str());
    std::exit(1);
}

// What the rewrite does to its own file before the rename.
void sync_file(const fs::path& file) {
    // fsync writes out the file's cached data whoever wrote it, so a read-only descriptor opened
    // after sox has ended is enough.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) die("cannot sync " + file.string());
    ::close(fd);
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
    // Both files are made here, once, so making the speech is in none of the timings.
    const Input inputs[] = {
        {"MP3 60 s 44.1 kHz stereo",
         testing::make_speech_file(text, testing::AudioFormat::mp3, 44100, 2, 60)},
        {"WAV 60 s 44.1 kHz stereo",
         testing::make_speech_file(text, testing::AudioFormat::wav_pcm16, 44100, 2, 60)},
    };

    std::printf(
        "WAV rewrite (median of %d runs, alternating; baseline: sox -b 16 -e signed-integer)\n",
        kRuns);
    std::printf(
        "  the rewrite syncs its file to disk before its rename; \"sox+sync\" syncs sox's\n"
        "  output the same way, \"sox\" does not\n");
    for (const Input& input : inputs) {
        const fs::path ours = work_folder / "ours.wav";
        const fs::path theirs = work_folder / "sox.wav";
        // sox applies format options to the file name that follows them, so "-b 16 -e
        // signed-integer" describes the output. The input is only read and can serve every run.
        auto run_sox = [&] {
            if (auto done = testing::run_program({"sox", input.file.string(), "-b", "16", "-e",
                                                  "signed-integer", theirs.string()});
                !done) {
                die(done.error());
            }
        };
        // Each run times the three side by side, so a slow phase of a shared
        // machine hits all of them.
        std::vector<double> ours_ms, sox_ms, sox_sync_ms;
        for (int run = 0; run < kRuns; ++run) {
            // The rewrite replaces the file it is given, so each run needs a new copy of the
            // input, made outside the timer. From the second run on the target exists, and
            // copy_file would fail without overwrite_existing.
            fs::copy_file(input.file, ours, fs::copy_options::overwrite_existing);
            ours_ms.push_back(time_ms([&] {
                if (auto done = rewrite_as_pcm16_wav(ours); !done) die(done.error());
            }));
            sox_ms.push_back(time_ms(run_sox));
            // A second full sox run, not a sync added to the one above, so this figure stands by
            // itself as conversion plus sync.
            sox_sync_ms.push_back(time_ms([&] {
                run_sox();
                sync_file(theirs);
            }));
        }
        // The ratios printed below divide the rewrite's median by sox's: 50 ms against 100 ms
        // gives 0.50, and below 1 the rewrite is faster.
        const double ours_median = median(ours_ms), sox_median = median(sox_ms),
                     sox_sync_median = median(sox_sync_ms);
        std::printf(
            "  %-26s rewrite %8.2f ms   sox+sync %8.2f ms   ratio %.2f"
            "   (sox %8.2f ms, ratio %.2f)\n",
            input.name, ours_median, sox_sync_median, ours_median / sox_sync_median, sox_median,
            ours_median / sox_median);
    }
}

void bench_csv() {
    constexpr int kRows = 100000;
    std::string text;
    for (int i = 0; i < kRows; ++i) {
        text += "line_" + std::to_string(i) + ",";
        // Every fourth row, 25,000 in all, has a quoted field with a comma, doubled quotes, a line
        // break and two-byte characters. Row 0's field, once unquoted, is 30 code points in 32
        // bytes.
        if (i % 4 == 0) {
            text +=
                "\"Caf\xC3\xA9 n\xC2\xBA" + std::to_string(i) + ", \"\"quoted\"\" and\nwrapped\"";
        } else {
            text += "A plain sentence of ordinary length, number " + std::to_string(i);
        }
        // Even rows end in CRLF and odd ones in LF, so the parser meets both in one text.
        text += (i % 2 == 0) ? "\r\n" : "\n";
    }

    std::size_t rows = 0;
    std::size_t characters = 0;
    const double parse_ms = median_ms([] {},
                                      [&] {
                                          auto parsed = parse_csv(text);
                                          if (!parsed) die(parsed.error());
                                          rows = parsed->size();
                                          // The work runs kRuns times, so the total starts again
                                          // each time; otherwise it would come out 15 times too
                                          // high.
                                          characters = 0;
                                          for (const auto& row : *parsed) {
                                              // Guards the row[1] below against a row with a
                                              // single field.
                                              if (row.size() >= 2)
                                                  characters += count_code_points(row[1]);
                                          }
                                      });
    // Kept outside the lambda and printed later, so the scan's result is used and the compiler
    // cannot drop the count.
    std::size_t line_ends = 0;
    const double scan_ms = median_ms(
        [] {},
        [&] { line_ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); });
    // The text holds 125,000 line feeds, 100,000 at row ends and 25,000 inside quotes. A parser
    // that split rows at the quoted ones would fail here.
    if (rows != kRows) die("parsed " + std::to_string(rows) + " rows");

    std::printf(
        "CSV parse and count, %d rows, %.1f MB (median of %d runs; baseline: line-end scan)\n",
        kRows, static_cast<double>(text.size()) / 1e6, kRuns);
    // The rate turns milliseconds into seconds first: 20 ms for 100,000 rows is 5,000,000 rows/s.
    std::printf(
        "  parse+count %8.2f ms (%.0f rows/s, %zu characters)   scan %8.3f ms (%zu line ends)"
        "   ratio %.1f\n",
        parse_ms, kRows / (parse_ms / 1000.0), characters, scan_ms, line_ends, parse_ms / scan_ms);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "bench-audio-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and work_folder may
    // be taken from pattern only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot create a work folder");
    const fs::path work_folder = pattern;
    try {
        bench_rewrite(work_folder);
    } catch (const std::exception& e) {
        // copy_file, for one, reports errors by throwing. The folder has to go before die, which
        // does not return.
        fs::remove_all(work_folder);
        die(e.what());
    }
    fs::remove_all(work_folder);
    bench_csv();
    return 0;
}
