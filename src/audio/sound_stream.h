#pragma once

#include <string>

// PortAudio's own declarations (portaudio.h), repeated so that what holds a
// stream needs none of the rest of PortAudio.
typedef void PaStream;
typedef int PaError;

namespace batchtool {

class AudioSystem;

// PortAudio's text for `rc`, with the host's own where it gave one.
std::string sound_error_text(PaError rc);

// An open PortAudio stream of the shared audio system, and the one place
// where a stream is stopped and closed. Stopping touches this stream alone
// and takes no lock; closing changes PortAudio's list of open streams and is
// made under the audio system's stream lock (AudioSystem::lock_streams).
// A stream still open when its owner goes is aborted and closed: what was
// written is dropped rather than waited for.
class SoundStream final {
  public:
    SoundStream() = default;
    // Takes over `stream`, just opened in `audio`, which outlives it.
    SoundStream(const AudioSystem& audio, PaStream* stream) noexcept;
    ~SoundStream();
    SoundStream(SoundStream&& other) noexcept;
    SoundStream& operator=(SoundStream&& other) noexcept;
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    PaStream* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    // Ends a running stream at once, dropping what it holds. Waits for a
    // running callback and lets none run after it. Does nothing to a stream
    // that is not running.
    PaError abort();
    // Ends a running stream once what was written has played, which may take
    // without limit should the sound server hang. Does nothing to a stream
    // that is not running.
    PaError stop();
    // Closes the stream, under the stream lock; later calls do nothing. May
    // wait for the sound server: the window's thread hands it to
    // AudioSystem::run_for_window().
    PaError close();

  private:
    const AudioSystem* audio_ = nullptr;
    PaStream* stream_ = nullptr;
};

}  // namespace batchtool
