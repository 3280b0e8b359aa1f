#include "support/speaker_monitor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace batchtool::testing {

namespace fs = std::filesystem;

SpeakerMonitor::SpeakerMonitor() {
    char name[] = "/tmp/batchtool-monitor.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create the monitor's capture file");
    ::close(fd);
    file_ = name;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, name, O_WRONLY | O_TRUNC, 0600);
    // Fragments of a fifth of a second: the recording is read whole at the
    // end, never live. Asking for little latency here made PipeWire run the
    // whole graph in cycles of 256 frames for this recorder's sake, and under
    // load its PulseAudio service then lost whole cycles of the monitor (the
    // sink played them: a second recorder outside that service heard them).
    const char* argv[] = {"parec",          "-d",           "spk.monitor",  "--raw",
                          "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=200",
                          nullptr};
    const int rc =
        posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start parec");
    }
    // The monitor delivers silence while nothing plays, so frames arriving
    // means the recording runs. The bound only guards against a dead server.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (fs::file_size(file_, ec) < 4 * 441) {
        if (std::chrono::steady_clock::now() > give_up) {
            stop();
            throw std::runtime_error("parec recorded nothing from spk.monitor");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SpeakerMonitor::~SpeakerMonitor() {
    if (pid_ > 0) stop();
    std::error_code ec;
    fs::remove(file_, ec);
}

std::vector<std::int16_t> SpeakerMonitor::stop() {
    // pid_ is -1 once the child has been reaped, so a second call only reads the file again and
    // signals no process. Waiting for the child before reading means that parec has written its
    // last bytes.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return so_far();
}

std::vector<std::int16_t> SpeakerMonitor::stop_after_sound(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        const std::vector<std::int16_t> frames = so_far();
        bool sound = false;
        bool followed_by_silence = true;
        for (int channel = 0; channel < CHANNELS; ++channel) {
            const std::vector<int> samples = monitor_channel(frames, channel);
            const auto h = heard(samples);
            if (!h) continue;
            sound = true;
            // With ENDED_AFTER at 44100, a sound whose last loud sample is at index 10000 needs at
            // least 54101 samples in the channel. A channel without any sound was skipped above
            // and does not hold up the end.
            if (samples.size() <= h->last + ENDED_AFTER) followed_by_silence = false;
        }
        if (sound && followed_by_silence) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stop();
}

std::vector<std::int16_t> SpeakerMonitor::so_far() const {
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole frames only: parec may be in the middle of writing one.
    std::vector<std::int16_t> samples(bytes.size() / 4 * 2);
    // Samples are little-endian. The low byte goes through unsigned char so that it is not
    // sign-extended over the high one: the bytes 38 FF give 0xFF38, which is -200.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

std::vector<int> monitor_channel(const std::vector<std::int16_t>& frames, int channel) {
    std::vector<int> out;
    out.reserve(frames.size() / 2);
    for (std::size_t i = static_cast<std::size_t>(channel); i < frames.size(); i += 2)
        out.push_back(frames[i]);
    return out;
}

std::optional<Heard> heard(const std::vector<int>& samples, std::size_t from) {
    constexpr int NOISE = 200;
    // A tone is near zero only around its crossings; a quiet run longer than
    // this is a gap in the sound (an underflow under load), not part of it.
    constexpr std::size_t GAP = SpeakerMonitor::RATE / 500;
    Heard h;
    bool any = false;
    std::size_t quiet = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > NOISE) {
            if (!any) h.first = i;
            // Quiet is added only when a loud sample follows it, so silence before first or after
            // last is left out. GAP is 44100 / 500 = 88 samples: a run of 88 still belongs to the
            // sound, one of 89 is a gap.
            if (any && quiet > GAP) h.gap_frames += quiet;
            h.last = i;
            any = true;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    if (!any) return std::nullopt;
    // The pitch over the longest stretch between gaps, in crossings between
    // loud samples of opposite sign: a server that resamples (PipeWire)
    // leaves its filter's ringing in and around a gap, wiggles that are no
    // cycles of the tone.
    std::size_t best_frames = 0;
    int best_crossings = 0;
    std::size_t start = h.first, last_loud = h.first;
    int crossings = 0;
    bool negative = samples[h.first] < 0;
    quiet = 0;
    const auto close_stretch = [&] {
        if (last_loud - start + 1 > best_frames) {
            best_frames = last_loud - start + 1;
            best_crossings = crossings;
        }
    };
    for (std::size_t i = h.first + 1; i <= h.last; ++i) {
        if (std::abs(samples[i]) <= NOISE) {
            ++quiet;
            continue;
        }
        if (quiet > GAP) {
            close_stretch();
            start = i;
            crossings = 0;
            // A new stretch takes its sign from its own first loud sample, so a change of sign
            // across the gap is not counted as a crossing.
            negative = samples[i] < 0;
        } else if ((samples[i] < 0) != negative) {
            negative = !negative;
            ++crossings;
        }
        quiet = 0;
        last_loud = i;
    }
    // The last stretch has no gap after it that would close it.
    close_stretch();
    // A cycle has two crossings: 88 of them in 4410 frames (0.1 s) give 44 cycles and 440 Hz.
    // best_frames is at least 1 here because a loud sample was found.
    h.hz = best_crossings / 2.0 / (static_cast<double>(best_frames) / SpeakerMonitor::RATE);
    return h;
}

}  // namespace batchtool::testing
