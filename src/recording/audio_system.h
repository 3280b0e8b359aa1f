#pragma once

#include <mutex>
#include <string>

namespace batchtool {

// PortAudio, opened once for the life of the process. Playback and recording
// share it; each opens streams of its own in it.
class AudioSystem final {
public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Waits until opening has finished; true when the audio system is open.
    // Every recording and playback asks this before it opens a stream.
    bool wait_open() const;
    // Why opening failed; empty when it is open. Call after wait_open().
    const std::string& error() const { return error_; }

    // PortAudio's opening, starting, stopping and closing of streams is not
    // safe from several threads at once. Hold this around each such call (never
    // around blocking reads or writes, which would serialise the sound itself).
    std::unique_lock<std::mutex> lock_streams() const { return std::unique_lock(streams_mutex_); }

private:
    bool open_ = false;
    std::string error_;
    mutable std::mutex streams_mutex_;
};

}  // namespace batchtool
