#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
    // Waits for an opening that has started and for the work handed over by
    // run_for_window(), then closes PortAudio.
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Starts opening, once; later calls do nothing. Any thread.
    void start_opening() const;
    // Waits until opening has finished (starting it first where it has not
    // started yet); true when the audio system is open. Every recording and
    // playback asks this before it opens a stream.
    bool wait_open() const;
    enum class Opened { yes, no, not_yet };
    // The same, waiting no longer than `limit`: opening probes the sound
    // server, which may not answer.
    Opened wait_open_for(std::chrono::milliseconds limit) const;
    // Why opening failed; empty when it is open. Call after wait_open().
    const std::string& error() const { return error_; }

    // PortAudio keeps one list of the open streams, which every open and every
    // close changes without a lock of its own. Hold this around each
    // Pa_OpenStream and Pa_CloseStream, and around nothing else: starting and
    // stopping touch their own stream only, and a playback's stop waits for
    // its sound to play out, which no other stream's start or stop (the
    // window's recording among them) may wait for. Never around reads or
    // writes, which would serialise the sound itself.
    // An open or a close may wait on the sound server, without limit when it
    // has stopped answering, and holds this all the while: the window's
    // thread never takes it, it hands its opens and closes to
    // run_for_window() and waits for them no longer than it chooses.
    std::unique_lock<std::mutex> lock_streams() const { return std::unique_lock(streams_mutex_); }

    // Runs `work` on a thread of the audio system's own, after the work handed
    // over before it, one at a time; returns at once. For the window's
    // thread: what waits there for the stream lock or the sound server keeps
    // that thread waiting, not the window's. Work still queued when the audio
    // system is destroyed is run first.
    void run_for_window(std::function<void()> work) const;

  private:
    void open() const;
    void run_window_work() const;
    // Opening has finished, opened or not: wakes whoever waits for it.
    void mark_opened() const;

    // Written by the opening thread before it sets opened_, read only after
    // seeing it set.
    mutable bool open_ = false;
    mutable std::string error_;
    mutable std::mutex opened_mutex_;
    mutable std::condition_variable opened_changed_;
    mutable bool opened_ = false;
    mutable std::mutex streams_mutex_;
    mutable std::once_flag started_;
    std::unique_ptr<Executor> opener_;  // starts once everything above exists

    mutable std::mutex window_work_mutex_;
    mutable std::condition_variable window_work_changed_;
    mutable std::deque<std::function<void()>> window_work_;
    mutable bool ending_ = false;
    mutable bool window_worker_started_ = false;
    std::unique_ptr<Executor> window_worker_;  // its thread starts with the first work
};

// Sends the messages that ALSA and JACK print on their own (while probing for
// devices, say) nowhere instead of to standard error. Idempotent; called by
// AudioSystem before it opens PortAudio.
void quiet_sound_library_messages();

}  // namespace batchtool
