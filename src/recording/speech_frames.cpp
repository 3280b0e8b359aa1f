/*
 * Sizes the pause buffer once and rewinds it between recordings.
 */
#include "recording/speech_frames.h"

namespace batchtool {

// Zero becomes one, since feed() stores a frame before it compares the count.
SpeechFrames::SpeechFrames(std::size_t stop_frames)
    : stop_frames_(stop_frames == 0 ? 1 : stop_frames),
      held_samples_(std::make_unique<std::int16_t[]>(stop_frames_ * FRAME_SAMPLES)) {}

void SpeechFrames::reset() {
    held_ = 0;
    stopped_ = false;
}

}  // namespace batchtool
