#pragma once

#include <latch>
#include <memory>
#include <mutex>
#include <string>

namespace batchtool {

class Executor;

// PortAudio, opened once for the life of the process. Playback and recording
// share it; each opens streams of its own in it.
//
// Opening probes every sound back end (ALSA with its plugins, JACK, OSS) and
// takes tens of milliseconds, so it runs off the caller's thread; the window
// does not wait for it, the first stream does. It starts at construction, or
// on request (start_opening(), or the first wait_open()): loading ALSA's
// plugins and the sound server's client library holds the dynamic linker's
// lock and remaps memory, which slows down a window being built at the same
// time, and they take memory a program that never plays or records need not
// give them.
// The back ends' own complaints while probing (a missing sound card, no JACK
// server) are kept off the terminal: a real failure reaches the program
// through PortAudio's results and is reported the program's own way.
class AudioSystem final {
public:
    enum class Start { now, on_request };

    explicit AudioSystem(Start start = Start::now);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Starts opening, once; later calls do nothing. Any thread.
    void start_opening() const;
    // Waits until opening has finished (starting it first where it has not
    // started yet); true when the audio system is open. Every recording and
    // playback asks this before it opens a stream.
    bool wait_open() const;
    // Why opening failed; empty when it is open. Call after wait_open().
    const std::string& error() const { return error_; }

    // PortAudio keeps one list of the open streams, which every open and every
    // close changes without a lock of its own. Hold this around each
    // Pa_OpenStream and Pa_CloseStream, and around nothing else: starting and
    // stopping touch their own stream only, and a playback's stop waits for
    // its sound to play out, which no other stream's start or stop (the
    // window's recording among them) may wait for. Never around reads or
    // writes, which would serialise the sound itself.
    std::unique_lock<std::mutex> lock_streams() const { return std::unique_lock(streams_mutex_); }

private:
    void open() const;

    // Written by the opening thread before it counts the latch down, read
    // only after waiting on it.
    mutable bool open_ = false;
    mutable std::string error_;
    mutable std::latch opened_{1};
    mutable std::mutex streams_mutex_;
    mutable std::once_flag started_;
    std::unique_ptr<Executor> opener_;  // starts once everything above exists
};

// Sends the messages that ALSA and JACK print on their own (while probing for
// devices, say) nowhere instead of to standard error. Idempotent; called by
// AudioSystem before it opens PortAudio.
void quiet_sound_library_messages();

}  // namespace batchtool
