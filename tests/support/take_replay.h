#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace batchtool::testing {

// What a take must hold, worked out again from what the microphone was fed.
struct Replay {
    std::vector<std::int16_t> speech;    // frames kept before the stop
    std::vector<std::int16_t> trailing;  // the held non-speech written at the stop
    bool stopped = false;
    // After each buffer replayed: where in `fed` it ended, and how much
    // speech was kept by then.
    struct Step {
        std::size_t fed_end = 0, kept = 0;
    };
    std::vector<Step> steps;
};

// Runs what was fed, from `start` on, through a fresh detector and the frame
// logic, as a capture that began there would.
Replay replay_from(const std::vector<std::int16_t>& fed, std::size_t start);

// `running_by` below, where a test knows it: the size of fed() once the
// capture's stream had started, the test then feeding nothing but silence,
// long enough for any stream to begin hearing it, before its first sound.
// Such a capture hears every sound fed from there on, from its beginning.
// RUNNING_WHENEVER: not known (a take started through the window, say).
constexpr std::size_t RUNNING_WHENEVER = static_cast<std::size_t>(-1);

// Finds where the take's frames lay in `fed` (the capture may start anywhere
// in the stream, so frames are not aligned to what the feeder wrote), then
// replays what was fed from every place the capture may have begun: a little
// before the first sound, or, for a stream slow to start, any later frame
// boundary up to the take's first sound, but never after the first sound fed
// from `running_by` on. Fails when the take's first sound is not in `fed` at
// all.
Result<std::vector<Replay>> replay_take(const std::vector<std::int16_t>& fed,
                                        const std::vector<std::int16_t>& take,
                                        std::size_t running_by = RUNNING_WHENEVER);

// What is wrong with the take in `file`, empty when nothing is. An automatic
// stop leaves the kept speech and exactly the 100 frames that ended it; a
// stop by hand leaves kept speech only, up to the stop, and nothing held.
// The take passes when a replay from any possible start fits it.
enum class TakeEnd { silence, hand };
std::string take_problem(const std::vector<std::int16_t>& fed, const std::filesystem::path& file,
                         TakeEnd end, std::size_t running_by = RUNNING_WHENEVER);

// A stop by hand, as the test saw it: the take's length (in samples) against
// what had been fed at moments while it grew, and what had been fed when the
// stop was pressed.
struct HandStop {
    struct Seen {
        std::size_t fed = 0, take = 0;
    };
    std::vector<Seen> seen;
    std::size_t fed_at_stop = 0;
    std::size_t running_by = RUNNING_WHENEVER;  // as for take_problem
};

// The take in `file` as `HandStop` sees it now, against `fed_so_far()`
// asked after the file (so the take is never judged further behind than it is).
HandStop::Seen seen_now(const std::filesystem::path& file,
                        const std::function<std::size_t()>& fed_so_far);

// What is wrong with a take stopped by hand, empty when nothing is: it must
// be the kept speech, and hold all of it up to the stop, less what was still
// on its way to the capture. How far the capture ran behind the microphone is
// learnt from `stop.seen` (the most it was ever behind, plus a buffer).
std::string hand_stop_problem(const std::vector<std::int16_t>& fed,
                              const std::filesystem::path& file, const HandStop& stop);

// The 16-bit samples of a mono WAV file; fails unless it is 16 kHz mono PCM.
Result<std::vector<std::int16_t>> read_take(const std::filesystem::path& file);

}  // namespace batchtool::testing
