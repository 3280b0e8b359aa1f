// A 60-row CSV batch against a stand-in that takes 0.5 s per clip and answers
// more than 3 requests at once with 429 (Retry-After: 1), as a voice
// service plan with a concurrency limit does. The same rows one at a time,
// in the same run, are the baseline. The numbers are for reading, not for
// gating.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "batch_host.h"
#include "service/voice_service.h"
#include "support/stand_in_service.h"
#include "timing.h"
#include "tts/generation.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;
using bench::BenchHost;
using bench::time_ms;

constexpr int kRows = 60;
constexpr auto kClipTime = std::chrono::milliseconds(500);
// Sets the best ratio to expect: 60 clips of 0.5 s take at least 30 s one at a time, and at least
// 10 s three at a time, so about 0.33.
constexpr std::size_t kServiceLimit = 3;
const std::string kSuccess = "Batch generation completed successfully!";
const BenchHost::Fields kFields{.key = "test-key",
                                .voice_name = "Bench Voice",
                                .voice_id = "bench-voice-1",
                                .model = "bench_v2"};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_batch_limits: %s\n", why.c_str());
    std::exit(1);
}

int count_wav_files(const fs::path& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") ++n;
    return n;
}

struct Outcome {
    double ms = 0;
    std::size_t busy_replies = 0;
};

Outcome run_batch(testing::StandInService& stand_in, const VoiceService& service,
                  const fs::path& csv, const fs::path& folder, const BatchPacing& pacing) {
    fs::create_directories(folder);
    const std::size_t busy_before = stand_in.busy_replies_sent();
    BenchHost host(service, csv.string(), folder.string(), kFields);
    Outcome outcome;
    outcome.ms = time_ms([&] { host.run_batch(pacing); });
    if (host.last_result != kSuccess) die("batch ended with: " + host.last_result);
    // failed counts reported results that begin with "Error", so a run that ends in success but
    // reported an error on the way is refused too.
    if (host.failed != 0 || host.logged != kRows || count_wav_files(folder) != kRows)
        die("a row was lost");
    outcome.busy_replies = stand_in.busy_replies_sent() - busy_before;
    return outcome;
}

}  // namespace

int main() {
    testing::StandInService stand_in;
    stand_in.set_voices({{kFields.voice_name, kFields.voice_id}});
    stand_in.set_reply_delay(kClipTime);
    // A fourth request at once gets the 429; the second argument is the Retry-After value in
    // seconds.
    stand_in.set_concurrency_limit(kServiceLimit, 1);

    const fs::path root =
        fs::temp_directory_path() / ("batchtool-bench-limits-" + std::to_string(getpid()));
    fs::create_directories(root);
    const fs::path csv = root / "batch.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        for (int i = 0; i < kRows; ++i)
            out << "row_" << i << ",Row " << i << " of the benchmark, one short sentence.\n";
    }
    // The program's own waits: Retry-After is slept as the service asks.
    const VoiceService service(stand_in.config());

    // Held to one request, this run stays under the limit of three, so its time is a baseline
    // without busy waits.
    const Outcome one = run_batch(stand_in, service, csv, root / "one_at_a_time",
                                  BatchPacing{.first = 1, .most = 1});
    const Outcome ours = run_batch(stand_in, service, csv, root / "adaptive", BatchPacing{});
    std::error_code ec;
    fs::remove_all(root, ec);

    // The width of count()'s type varies by platform; the cast makes it fit %lld.
    std::printf("CSV batch of %d rows, stand-in at %lld ms per clip and %zu requests at once\n",
                kRows, static_cast<long long>(kClipTime.count()), kServiceLimit);
    std::printf("  one row at a time %.0f ms; rows at the service's limit %.0f ms, ratio %.3f\n",
                one.ms, ours.ms, ours.ms / one.ms);
    // "no row lost" can be fixed text because run_batch ends the program otherwise. The peaks are
    // read once, after both runs, and are not split between them.
    std::printf(
        "  429 replies: %zu (one at a time: %zu); peak requests out at once: %zu "
        "(answered: %zu); no row lost\n",
        ours.busy_replies, one.busy_replies, stand_in.peak_sent_at_once(),
        stand_in.peak_in_flight());
    return 0;
}
