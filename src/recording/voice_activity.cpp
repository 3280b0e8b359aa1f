/*
 * Keeps one WebRTC detector handle for the object's life and puts each frame through it at 16 kHz.
 */
#include "recording/voice_activity.h"

#include <webrtc_vad.h>

namespace batchtool {

void VoiceActivityDetector::Free::operator()(WebRtcVadInst* h) const { WebRtcVad_Free(h); }

VoiceActivityDetector::VoiceActivityDetector(int mode) {
    WebRtcVadInst* h = WebRtcVad_Create();
    if (h == nullptr) return;
    handle_.reset(h);
    // A handle that is not fully set up is dropped, so process() answers -1.
    if (WebRtcVad_Init(h) != 0 || WebRtcVad_set_mode(h, mode) != 0) handle_.reset();
}

int VoiceActivityDetector::process(std::span<const std::int16_t> frame) {
    if (!handle_) return -1;
    return WebRtcVad_Process(handle_.get(), SAMPLE_RATE, frame.data(), frame.size());
}

}  // namespace batchtool
