#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace batchtool {

// What a recording keeps of the microphone: speech frames as they come, pauses
// shorter than the stop length dropped, and a pause of the stop length ending
// the recording with those frames as its end. Fed one capture buffer at a time
// on the audio thread: nothing here locks, allocates or waits once constructed.
class SpeechFrames final {
  public:
    static constexpr std::size_t FRAME_SAMPLES = 320;  // 20 ms at 16 kHz
    static constexpr std::size_t BUFFER_FRAMES = 2;    // one 40 ms capture buffer
    // Milliseconds of audio in one frame, and the seconds of uninterrupted
    // non-speech that end a take: 100 frames.
    static constexpr std::size_t FRAME_DURATION = 20;
    static constexpr std::size_t SILENCE_THRESHOLD = 2;
    static constexpr std::size_t STOP_FRAMES = SILENCE_THRESHOLD * 1000 / FRAME_DURATION;

    // What one buffer gives the recording file.
    struct Verdict {
        // Samples to append, in order: the buffer's speech frames, or at the stop
        // the held non-speech frames. Valid until the next feed() or reset().
        std::span<const std::int16_t> write;
        // This buffer ended the recording; frames after the stopping frame were
        // not looked at.
        bool stop = false;
    };

    // The held non-speech is made here, before any stream runs.
    explicit SpeechFrames(std::size_t stop_frames = STOP_FRAMES);

    // Empties the held frames for a new recording.
    void reset();

    // One buffer of at most BUFFER_FRAMES whole frames (a trailing part frame is
    // not judged). `is_speech(frame)` is asked about each frame in order; once a
    // buffer has stopped the recording, later feeds keep nothing.
    template <class IsSpeech>
    Verdict feed(std::span<const std::int16_t> buffer, IsSpeech&& is_speech);

    std::size_t held_frames() const { return held_; }
    std::size_t stop_frames() const { return stop_frames_; }
    bool stopped() const { return stopped_; }

  private:
    std::size_t stop_frames_;
    std::unique_ptr<std::int16_t[]> held_samples_;
    std::size_t held_ = 0;
    bool stopped_ = false;
};

template <class IsSpeech>
SpeechFrames::Verdict SpeechFrames::feed(std::span<const std::int16_t> buffer,
                                         IsSpeech&& is_speech) {
    if (stopped_) return {};
    const std::size_t frames = std::min(buffer.size() / FRAME_SAMPLES, BUFFER_FRAMES);
    // Kept speech frames of one buffer are always one run: with two frames a
    // buffer, non-speech between two speech frames cannot happen.
    std::size_t keep_first = 0;
    std::size_t keep_count = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::span<const std::int16_t> frame =
            buffer.subspan(i * FRAME_SAMPLES, FRAME_SAMPLES);
        if (is_speech(frame)) {
            held_ = 0;  // the pause was short: dropped, never written
            if (keep_count == 0) keep_first = i;
            ++keep_count;
            continue;
        }
        std::copy(frame.begin(), frame.end(), held_samples_.get() + held_ * FRAME_SAMPLES);
        ++held_;
        if (held_ >= stop_frames_) {
            // Only non-speech can have come before in this buffer: a speech
            // frame would have emptied the held frames.
            stopped_ = true;
            return {std::span<const std::int16_t>(held_samples_.get(), held_ * FRAME_SAMPLES),
                    true};
        }
    }
    return {buffer.subspan(keep_first * FRAME_SAMPLES, keep_count * FRAME_SAMPLES), false};
}

}  // namespace batchtool
