#include "audio/audio_system.h"

#include <portaudio.h>

#include "audio/sound_host.h"
#include "common/executor.h"

namespace batchtool {

AudioSystem::AudioSystem(Start start)
    : opener_(std::make_unique<Executor>(nullptr)),
      window_worker_(std::make_unique<Executor>(nullptr)) {
    if (start == Start::now) start_opening();
}

AudioSystem::~AudioSystem() {
    // A thread that is starting the opening right now has it running by the
    // time call_once returns here.
    std::call_once(started_, [] {});
    opener_->join();
    {
        const std::lock_guard lock(window_work_mutex_);
        ending_ = true;
    }
    window_work_changed_.notify_all();
    window_worker_->join();
    if (open_) Pa_Terminate();
}

void AudioSystem::start_opening() const {
    std::call_once(started_, [this] {
        const Status started = opener_->start("audio-open", [this] { open(); });
        if (!started) {
            error_ = started.error();
            mark_opened();
        }
    });
}

void AudioSystem::open() const {
    quiet_sound_library_messages();
    const PaError rc = Pa_Initialize();
    open_ = rc == paNoError;
    if (!open_) error_ = Pa_GetErrorText(rc);
    // No stream can be open yet (each waits for opened_, set below), so
    // freeing what probing left races nothing.
    release_probe_leftovers();
    mark_opened();
}

void AudioSystem::mark_opened() const {
    {
        const std::lock_guard lock(opened_mutex_);
        opened_ = true;
    }
    opened_changed_.notify_all();
}

bool AudioSystem::wait_open() const {
    start_opening();
    std::unique_lock lock(opened_mutex_);
    opened_changed_.wait(lock, [this] { return opened_; });
    return open_;
}

AudioSystem::Opened AudioSystem::wait_open_for(std::chrono::milliseconds limit) const {
    start_opening();
    std::unique_lock lock(opened_mutex_);
    if (!opened_changed_.wait_for(lock, limit, [this] { return opened_; })) return Opened::not_yet;
    return open_ ? Opened::yes : Opened::no;
}

void AudioSystem::run_for_window(std::function<void()> work) const {
    bool queued = false;
    {
        const std::lock_guard lock(window_work_mutex_);
        if (!window_worker_started_) {
            window_worker_started_ = static_cast<bool>(
                window_worker_->start("audio-window", [this] { run_window_work(); }));
        }
        if (window_worker_started_) {
            window_work_.push_back(std::move(work));
            queued = true;
        }
    }
    if (!queued) {
        // No thread could be had: the work runs on the caller's thread,
        // which then waits for the sound server as it did before.
        work();
        return;
    }
    window_work_changed_.notify_one();
}

void AudioSystem::run_window_work() const {
    std::unique_lock lock(window_work_mutex_);
    for (;;) {
        window_work_changed_.wait(lock, [this] { return ending_ || !window_work_.empty(); });
        if (window_work_.empty()) return;  // ending, and nothing left to do
        std::function<void()> work = std::move(window_work_.front());
        window_work_.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

}  // namespace batchtool
