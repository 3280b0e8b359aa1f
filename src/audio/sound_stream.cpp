/*
 * Keeps a PortAudio stream with one owner at a time: a move leaves its source null, and stopping,
 * aborting or closing null reports success. Destruction and move assignment abort before closing,
 * so the lock is held for the close alone.
 */
#include "audio/sound_stream.h"

#include <portaudio.h>

#include <utility>

#include "audio/audio_system.h"

namespace batchtool {

std::string sound_error_text(PaError rc) {
    std::string text = Pa_GetErrorText(rc);
    if (rc == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            host != nullptr && host->errorText != nullptr && *host->errorText != '\0') {
            text += std::string(": ") + host->errorText;
        }
    }
    return text;
}

SoundStream::SoundStream(const AudioSystem& audio, PaStream* stream) noexcept
    : audio_(&audio), stream_(stream) {}

SoundStream::~SoundStream() {
    (void)abort();
    (void)close();
}

SoundStream::SoundStream(SoundStream&& other) noexcept
    : audio_(other.audio_), stream_(std::exchange(other.stream_, nullptr)) {}

SoundStream& SoundStream::operator=(SoundStream&& other) noexcept {
    if (this != &other) {
        (void)abort();
        (void)close();
        audio_ = other.audio_;
        stream_ = std::exchange(other.stream_, nullptr);
    }
    return *this;
}

PaError SoundStream::abort() {
    if (stream_ == nullptr || Pa_IsStreamStopped(stream_) != 0) return paNoError;
    return Pa_AbortStream(stream_);
}

PaError SoundStream::stop() {
    if (stream_ == nullptr) return paNoError;
    // The answer is 1 when stopped, 0 when running, negative on error: 1 becomes paNoError, an
    // error is passed on, and 0 goes on to the stop.
    if (const PaError stopped = Pa_IsStreamStopped(stream_); stopped != 0) {
        return stopped < 0 ? stopped : paNoError;
    }
    return Pa_StopStream(stream_);
}

PaError SoundStream::close() {
    if (stream_ == nullptr) return paNoError;
    const auto lock = audio_->lock_streams();
    // stream_ is null before the close runs, so a close that fails is not tried again by the
    // destructor.
    return Pa_CloseStream(std::exchange(stream_, nullptr));
}

}  // namespace batchtool
