#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct WebRtcVadInst;

namespace batchtool {

// The WebRTC voice activity detector, deciding speech or non-speech for
// 20 ms frames of 16 kHz, 16-bit mono audio.
class VoiceActivityDetector final {
  public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int FRAME_SAMPLES = 320;  // 20 ms

    explicit VoiceActivityDetector(int mode = 2);

    bool is_valid() const { return handle_ != nullptr; }
    // 1 speech, 0 non-speech, -1 for a frame it cannot judge.
    int process(std::span<const std::int16_t> frame);

  private:
    struct Free {
        void operator()(WebRtcVadInst* h) const;
    };
    std::unique_ptr<WebRtcVadInst, Free> handle_;
};

}  // namespace batchtool
