#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace batchtool::testing {

// Records what the test sound server's null sink "spk" plays, through parec on
// its monitor: 16-bit stereo frames at 44100 Hz, exactly as mixed.
class SpeakerMonitor final {
  public:
    static constexpr int RATE = 44100;
    static constexpr int CHANNELS = 2;
    // Frames of silence after a sound that show it has ended rather than
    // paused: a player starved of the CPU (sanitizers, several tests at once)
    // leaves gaps of tenths of a second in what the sink plays.
    static constexpr std::size_t ENDED_AFTER = RATE;

    // Starts recording and returns once the first frames have arrived.
    // Throws std::runtime_error when parec cannot be started.
    SpeakerMonitor();
    ~SpeakerMonitor();
    SpeakerMonitor(const SpeakerMonitor&) = delete;
    SpeakerMonitor& operator=(const SpeakerMonitor&) = delete;

    // Ends the recording and returns its interleaved samples.
    std::vector<std::int16_t> stop();
    // Ends the recording once a sound has been heard and ENDED_AFTER frames
    // of silence have followed it on every channel, so that the sound's end is
    // in the recording however late the sink plays it; after `limit` it ends
    // the recording as it is.
    std::vector<std::int16_t> stop_after_sound(
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What has been recorded so far, while the recording goes on.
    std::vector<std::int16_t> so_far() const;

  private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// One channel (0 left, 1 right) of a monitor recording.
std::vector<int> monitor_channel(const std::vector<std::int16_t>& frames, int channel);

// Where a sound is in a recorded channel: its first and last sample above the
// resampler's noise, and its pitch counted from its zero crossings.
struct Heard {
    std::size_t first = 0, last = 0;
    // Runs of silence between first and last longer than a tone's own quiet
    // around its crossings: gaps an underflow left in the sound.
    std::size_t gap_frames = 0;
    double hz = 0;
    // How long the sound sounded, gaps left out.
    double seconds() const {
        return static_cast<double>(last - first + 1 - gap_frames) / SpeakerMonitor::RATE;
    }
};

// None when the channel is silent from `from` on.
std::optional<Heard> heard(const std::vector<int>& samples, std::size_t from = 0);

}  // namespace batchtool::testing
