#include "support/take_replay.h"

#include <sndfile.h>

#include <algorithm>

#include "audio/sound_file.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"

namespace batchtool::testing {

namespace {
constexpr std::size_t N = SpeechFrames::FRAME_SAMPLES;
}

Replay replay_from(const std::vector<std::int16_t>& fed, std::size_t start) {
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    Replay replay;
    auto is_speech = [&](std::span<const std::int16_t> f) { return vad.process(f) == 1; };
    // The capture may pair frames into buffers differently; what is judged
    // and kept does not depend on it, so the last frame may stand alone.
    for (std::size_t pos = start; pos + N <= fed.size() && !replay.stopped; pos += 2 * N) {
        const auto v =
            frames.feed(std::span(fed).subspan(pos, std::min(2 * N, fed.size() - pos)), is_speech);
        auto& into = v.stop ? replay.trailing : replay.speech;
        into.insert(into.end(), v.write.begin(), v.write.end());
        replay.stopped = v.stop;
        replay.steps.push_back({std::min(pos + 2 * N, fed.size()), replay.speech.size()});
    }
    return replay;
}

Result<std::vector<Replay>> replay_take(const std::vector<std::int16_t>& fed,
                                        const std::vector<std::int16_t>& take,
                                        std::size_t running_by) {
    // The take's first frame that holds any sound pins its frames to the stream.
    std::size_t sound = 0;
    while (sound + N <= take.size() && std::all_of(take.begin() + sound, take.begin() + sound + N,
                                                   [](std::int16_t s) { return s == 0; })) {
        sound += N;
    }
    if (sound + N > take.size()) return failure("the take holds no sound");
    const auto found =
        std::search(fed.begin(), fed.end(), take.begin() + sound, take.begin() + sound + N);
    if (found == fed.end()) return failure("the take's first sound was never fed");
    const std::size_t at = static_cast<std::size_t>(found - fed.begin());

    // Digital silence leaves a fresh detector as it was, so a capture that
    // started anywhere in the silence before the first sound judges as one
    // started on a frame boundary shortly before it.
    const auto first_sound = static_cast<std::size_t>(
        std::find_if(fed.begin(), fed.end(), [](std::int16_t s) { return s != 0; }) - fed.begin());
    std::size_t start = at % N;
    while (start + 10 * N <= first_sound) start += N;
    start = start >= 10 * N ? start - 10 * N : start;

    // A stream that is slow to start hears the sound from the middle, with a
    // detector that has not heard its beginning: any later frame boundary up
    // to the take's first sound may be where the capture began. One known to
    // be running began before the first sound fed after that.
    std::size_t latest = at;
    if (running_by < fed.size()) {
        const auto sound_after = static_cast<std::size_t>(
            std::find_if(fed.begin() + static_cast<std::ptrdiff_t>(running_by), fed.end(),
                         [](std::int16_t s) { return s != 0; }) -
            fed.begin());
        latest = std::max(start, std::min(latest, sound_after));
    }
    std::vector<Replay> replays;
    for (; start <= latest; start += N) replays.push_back(replay_from(fed, start));
    return replays;
}

namespace {

std::string problem_with(const std::vector<std::int16_t>& take, const Replay& replay, TakeEnd end) {
    const std::string sizes = "take of " + std::to_string(take.size()) + " samples, kept speech " +
                              std::to_string(replay.speech.size());
    if (end == TakeEnd::hand) {
        if (take.size() > replay.speech.size() ||
            !std::equal(take.begin(), take.end(), replay.speech.begin())) {
            return "not the kept speech up to the stop: " + sizes;
        }
        return {};
    }
    if (!replay.stopped) return "the fed sound never ends a take: " + sizes;
    if (replay.trailing.size() != 100 * N) return "the stop did not hold 100 frames";
    std::vector<std::int16_t> expected = replay.speech;
    expected.insert(expected.end(), replay.trailing.begin(), replay.trailing.end());
    if (take != expected) {
        return "not the kept speech and the 100 frames that ended it: " + sizes + ", expected " +
               std::to_string(expected.size());
    }
    return {};
}

}  // namespace

std::string take_problem(const std::vector<std::int16_t>& fed, const std::filesystem::path& file,
                         TakeEnd end, std::size_t running_by) {
    const auto take = read_take(file);
    if (!take) return take.error();
    const auto replays = replay_take(fed, *take, running_by);
    if (!replays) return replays.error();
    for (const auto& replay : *replays) {
        if (problem_with(*take, replay, end).empty()) return {};
    }
    // None fits: tell what the earliest possible start gives.
    return problem_with(*take, replays->front(), end) + " (no start of the capture among " +
           std::to_string(replays->size()) + " fits)";
}

HandStop::Seen seen_now(const std::filesystem::path& file,
                        const std::function<std::size_t()>& fed_so_far) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    constexpr std::uintmax_t HEADER = 44;
    const std::size_t take =
        ec || bytes < HEADER ? 0 : static_cast<std::size_t>((bytes - HEADER) / 2);
    return {fed_so_far(), take};
}

namespace {

std::string hand_problem_with(const std::vector<std::int16_t>& take, const Replay& replay,
                              const HandStop& stop) {
    if (const std::string wrong = problem_with(take, replay, TakeEnd::hand); !wrong.empty()) {
        return wrong;
    }
    // How far the take ran behind what was fed: for each look at it while
    // speech was being kept, where in the stream its speech had reached. A
    // look in a pause tells little (the take stands still while the pause
    // lasts), so only looks that pin the place to a couple of buffers count.
    std::size_t behind = 0;
    bool pinned = false;
    for (const HandStop::Seen& s : stop.seen) {
        if (s.take == 0) continue;
        const auto reached =
            std::find_if(replay.steps.begin(), replay.steps.end(),
                         [&](const Replay::Step& st) { return st.kept >= s.take; });
        if (reached == replay.steps.end()) return "a take longer than the kept speech was seen";
        const auto passed = std::find_if(reached, replay.steps.end(),
                                         [&](const Replay::Step& st) { return st.kept > s.take; });
        if (passed == replay.steps.end() || passed->fed_end - reached->fed_end > 4 * N) continue;
        pinned = true;
        if (s.fed > reached->fed_end) behind = std::max(behind, s.fed - reached->fed_end);
    }
    if (!pinned) return "the take was never seen growing with speech before the stop";
    // Everything fed that long before the stop, and a buffer more, was heard.
    const std::size_t margin = behind + 2 * N;
    const std::size_t heard = stop.fed_at_stop > margin ? stop.fed_at_stop - margin : 0;
    std::size_t due = 0;
    for (const Replay::Step& st : replay.steps) {
        if (st.fed_end > heard) break;
        due = st.kept;
    }
    if (take.size() < due) {
        return "the take lost speech before the stop: " + std::to_string(take.size()) +
               " samples, but " + std::to_string(due) + " were kept up to " +
               std::to_string(margin) + " samples before the stop";
    }
    return {};
}

}  // namespace

std::string hand_stop_problem(const std::vector<std::int16_t>& fed,
                              const std::filesystem::path& file, const HandStop& stop) {
    const auto take = read_take(file);
    if (!take) return take.error();
    const auto replays = replay_take(fed, *take, stop.running_by);
    if (!replays) return replays.error();
    for (const auto& replay : *replays) {
        if (hand_problem_with(*take, replay, stop).empty()) return {};
    }
    return hand_problem_with(*take, replays->front(), stop) + " (no start of the capture among " +
           std::to_string(replays->size()) + " fits)";
}

Result<std::vector<std::int16_t>> read_take(const std::filesystem::path& file) {
    SF_INFO info{};
    const SoundFile sf = open_sound_file(file, SFM_READ, &info);
    if (!sf) return failure("cannot open " + file.string() + ": " + sf_strerror(nullptr));
    std::vector<std::int16_t> samples;
    if (info.samplerate != 16000 || info.channels != 1 ||
        (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 ||
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
        return failure(file.string() + " is not a 16 kHz mono 16-bit WAV file");
    }
    samples.resize(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_read_short(sf.get(), samples.data(), info.frames)));
    return samples;
}

}  // namespace batchtool::testing
