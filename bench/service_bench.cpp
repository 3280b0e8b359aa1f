// Compares 50 voice-list fetches made by VoiceService on one thread, which
// keeps its TLS connection between requests, with 50 fresh `curl` processes
// making the same request, each with its own process start and handshake.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "service/voice_service.h"
#include "support/stand_in_service.h"

// POSIX leaves this declaration to the program; run_curl() passes it on so that each curl gets
// this process's environment unchanged.
extern char** environ;

namespace {

constexpr int REQUESTS = 50;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs curl without a shell so the baseline pays for curl alone.
bool run_curl(const std::string& ca_file, const std::string& key_header, const std::string& url) {
    std::vector<std::string> args = {"curl", "-s",       "--fail", "--cacert", ca_file,
                                     "-H",   key_header, url,      "-o",       "/dev/null"};
    // These pointers refer to the strings in args, so args must stay unchanged and alive until the
    // spawn returns. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waiting here keeps the curl processes strictly one after another, like the fetches they are
    // compared with, and leaves no zombie behind.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    batchtool::testing::StandInService stand_in;
    const batchtool::VoiceService service(stand_in.config());
    const std::string key = "test-key";

    // No request precedes the clock, so whatever the first fetch spends on connecting counts
    // towards the reused total.
    const auto reused_start = Clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        const auto voices = service.fetch_voices(key);
        if (!voices) {
            std::fprintf(stderr, "fetch %d failed: %s\n", i + 1, voices.error().c_str());
            return 1;
        }
    }
    const double reused = seconds_since(reused_start);
    // Read before the curl loop, so that this count covers the VoiceService fetches alone.
    const std::size_t reused_connections = stand_in.connections_opened();

    stand_in.clear_requests();
    const auto curl_start = Clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        if (!run_curl(stand_in.ca_file(), "X-Api-Key: " + key, service.voices_url())) {
            std::fprintf(stderr, "curl process %d failed\n", i + 1);
            return 1;
        }
    }
    const double processes = seconds_since(curl_start);
    const std::size_t process_connections = stand_in.connections_opened();

    std::printf("%d voice-list fetches against the local HTTPS stand-in\n", REQUESTS);
    std::printf("  baseline, fresh curl processes:     %8.3f s  (%6.2f ms each, %zu connections)\n",
                processes, 1000.0 * processes / REQUESTS, process_connections);
    std::printf(
        "  VoiceService, one reused connection: %8.3f s  (%6.2f ms each, %zu connection%s)\n",
        reused, 1000.0 * reused / REQUESTS, reused_connections, reused_connections == 1 ? "" : "s");
    // Above 1 means VoiceService was faster: 1.0 s of curl against 0.05 s prints 20.00.
    std::printf("  ratio baseline / VoiceService:       %8.2f\n", processes / reused);
    return 0;
}
