// A 200-row CSV batch run (BatchRun) against the HTTPS stand-in,
// against a shell loop doing the same rows with one curl and one sox process
// per row. The stand-in's own share is measured as 200 bare requests on one
// connection, so the batch's cost per row beyond the service shows. The
// numbers are for reading, not for gating.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "batch_host.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "support/audio_fixtures.h"
#include "support/stand_in_service.h"
#include "timing.h"
#include "tts/generation.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using bench::BenchHost;
using bench::median;
using bench::time_ms;

// Times four jobs per round over one list of rows: bare requests, saving alone, the whole batch
// and the shell loop. main builds the CSV and the script from that list, and each job that writes
// files gets a new folder. The closing figures subtract one median from another and divide by the
// row count, so all four jobs must keep handling the same number of rows. Batch and loop are
// checked by counting their files, so a run that lost rows cannot pass as a fast one.
constexpr int kRows = 200;
constexpr int kRuns = 3;
const std::string kKey = "test-key";
const std::string kVoiceName = "Bench Voice";
const std::string kVoiceId = "bench-voice-1";
const std::string kModel = "bench_multilingual_v2";
// Compared whole with the last result the batch reports, so it must match that text exactly.
const std::string kSuccess = "Batch generation completed successfully!";

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_batch: %s\n", why.c_str());
    std::exit(1);
}

// The name becomes the base name of the output file in the save, batch and shell jobs, so it must
// be unique within a folder for the file counts to work.
struct Row {
    std::string name, text;
};

std::vector<Row> make_rows() {
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) {
        char name[32];
        // Zero-padded to three digits, line_000 to line_199: eight characters and the terminator,
        // well within the 32 bytes.
        std::snprintf(name, sizeof name, "line_%03d", i);
        rows.push_back({name, "Line " + std::to_string(i) +
                                  " of the benchmark batch, one short sentence of speech."});
    }
    return rows;
}

// Looks only at the folder's own entries and at the exact extension, so the x.mp3 that the shell
// loop leaves behind is not counted.
int count_wav_files(const fs::path& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") ++n;
    return n;
}

// The same rows as one bash script: curl, then sox, once per row.
void write_shell_loop(const fs::path& script, const std::vector<Row>& rows,
                      const testing::StandInService& stand_in) {
    const std::string url = stand_in.base_url() + "/v1/text-to-speech/" + kVoiceId;
    std::ofstream out(script);
    out << "set -e\n";
    for (const Row& row : rows) {
        // The bodies hold no single quotes, so single-quoting is enough.
        out << "curl -s --cacert '" << stand_in.ca_file() << "' -H 'X-Api-Key: " << kKey
            << "' -H 'Content-Type: application/json' -d '" << tts_request_body(row.text, kModel)
            << "' '" << url << "' -o x.mp3 && sox x.mp3 -b 16 '" << row.name << ".wav'\n";
    }
}

}  // namespace

int main() {
    testing::StandInService stand_in;
    stand_in.set_voices({{kVoiceName, kVoiceId}});
    // Made once, before any timing; every request gets this same clip, and the save job uses the
    // same bytes.
    const std::string reply = testing::make_speech("Here is one short reply of the voice service.",
                                                   testing::AudioFormat::mp3);
    stand_in.set_audio_reply(reply);

    // The process id keeps two benchmarks running at once out of each other's files.
    const fs::path root =
        fs::temp_directory_path() / ("batchtool-bench-batch-" + std::to_string(getpid()));
    fs::create_directories(root);
    const std::vector<Row> rows = make_rows();
    const fs::path csv = root / "batch.csv";
    {
        // The enclosing block closes the stream, so the whole CSV is on file before a batch opens
        // it.
        std::ofstream out(csv, std::ios::binary);
        for (const Row& row : rows) out << row.name << "," << row.text << "\n";
    }
    const fs::path script = root / "loop.sh";
    write_shell_loop(script, rows, stand_in);

    const VoiceService service(stand_in.config());
    std::vector<double> bare_ms, save_ms, ours_ms, shell_ms;
    int folder_number = 0;
    // Each call gives a folder not used before, so a file count never includes an earlier job's
    // output. Three calls in each of four rounds make out_0 to out_11.
    auto fresh_folder = [&] {
        const fs::path folder = root / ("out_" + std::to_string(folder_number++));
        fs::create_directories(folder);
        return folder;
    };

    // One untimed round of each warms the connection, the file cache and sox.
    for (int run = -1; run < kRuns; ++run) {
        // The requests go out one after another from this thread and the replies are dropped,
        // which leaves the service's time and the client's request cost.
        const double bare = time_ms([&] {
            for (const Row& row : rows) {
                if (auto r = service.text_to_speech(kVoiceId, kKey, row.text, kModel); !r)
                    die("bare request failed: " + r.error());
            }
        });

        // The saving step alone, to tell how much of the overhead is audio work.
        const fs::path save_folder = fresh_folder();
        const double save = time_ms([&] {
            for (const Row& row : rows) {
                if (auto saved = save_audio_file(reply, save_folder, row.name); !saved)
                    die("save failed: " + saved.error().description);
            }
        });

        const fs::path ours_folder = fresh_folder();
        // Built outside the timer, and new for each round so that its logged count starts at zero.
        // It keeps a reference to service, which must outlive it.
        BenchHost host(
            service, csv.string(), ours_folder.string(),
            {.key = kKey, .voice_name = kVoiceName, .voice_id = kVoiceId, .model = kModel});
        const double ours = time_ms([&] { host.run_batch(); });
        if (host.last_result != kSuccess) die("batch ended with: " + host.last_result);
        // Two separate checks: the batch logged 200 rows, and 200 files are really there.
        if (host.logged != kRows || count_wav_files(ours_folder) != kRows)
            die("batch did not write every row");

        const fs::path shell_folder = fresh_folder();
        // Includes starting the shell and bash, once per round, besides the two processes per row.
        const double shell = time_ms([&] {
            const std::string command =
                "cd '" + shell_folder.string() + "' && bash '" + script.string() + "'";
            if (std::system(command.c_str()) != 0) die("shell loop failed");
        });
        if (count_wav_files(shell_folder) != kRows) die("shell loop did not write every row");

        // Rounds run from -1 to 2; the first is dropped and three samples of each job remain.
        if (run >= 0) {
            bare_ms.push_back(bare);
            save_ms.push_back(save);
            ours_ms.push_back(ours);
            shell_ms.push_back(shell);
        }
    }
    // With an error code, a failed clean-up does not throw, and the results are still printed.
    std::error_code ec;
    fs::remove_all(root, ec);

    const double save = median(save_ms);
    const double bare = median(bare_ms), ours = median(ours_ms), shell = median(shell_ms);
    std::printf(
        "CSV batch of %d rows against the stand-in (median of %d runs, %zu-byte MP3 reply)\n",
        kRows, kRuns, reply.size());
    std::printf("  batch_generate %.0f ms, shell loop (curl + sox per row) %.0f ms, ratio %.3f\n",
                ours, shell, ours / shell);
    std::printf("  stand-in alone: %d bare requests on one connection %.0f ms (%.2f ms each)\n",
                kRows, bare, bare / kRows);
    // With 600 ms for the batch and 400 ms bare, the overhead is 200 / 200 = 1.00 ms a row. The
    // bare requests never overlap, so a batch that overlaps its own can fall below zero: 300 ms
    // would give -0.50.
    std::printf(
        "  per-row overhead beyond the stand-in: batch_generate %.2f ms, shell loop %.2f ms\n",
        (ours - bare) / kRows, (shell - bare) / kRows);
    std::printf(
        "  of which saving a reply (MP3 decode, 16-bit WAV rewrite, sync, rename): %.2f ms\n",
        save / kRows);
    return 0;
}
