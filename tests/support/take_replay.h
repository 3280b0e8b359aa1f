#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace batchtool::testing {

// What a take must hold, worked out again from what the microphone was fed.
struct Replay {
    std::vector<std::int16_t> speech;    // frames kept before the stop
    std::vector<std::int16_t> trailing;  // the held non-speech written at the stop
    bool stopped = false;
};

// Runs what was fed, from `start` on, through a fresh detector and the frame
// logic, as a capture that began there would.
Replay replay_from(const std::vector<std::int16_t>& fed, std::size_t start);

// Finds where the take's frames lay in `fed` (the capture may start anywhere
// in the stream, so frames are not aligned to what the feeder wrote), then
// replays what was fed from every place the capture may have begun: a little
// before the first sound, or, for a stream slow to start, any later frame
// boundary up to the take's first sound. Fails when the take's first sound
// is not in `fed` at all.
Result<std::vector<Replay>> replay_take(const std::vector<std::int16_t>& fed,
                                        const std::vector<std::int16_t>& take);

// What is wrong with the take in `file`, empty when nothing is. An automatic
// stop leaves the kept speech and exactly the 100 frames that ended it; a
// stop by hand leaves kept speech only, up to the stop, and nothing held.
// The take passes when a replay from any possible start fits it.
enum class TakeEnd { silence, hand };
std::string take_problem(const std::vector<std::int16_t>& fed, const std::filesystem::path& file,
                         TakeEnd end);

// The 16-bit samples of a mono WAV file; fails unless it is 16 kHz mono PCM.
Result<std::vector<std::int16_t>> read_take(const std::filesystem::path& file);

}  // namespace batchtool::testing
