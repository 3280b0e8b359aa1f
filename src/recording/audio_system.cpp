#include "recording/audio_system.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <pthread.h>

#include "common/on_demand.h"

namespace batchtool {

// In sound_on_demand.cpp: PortAudio, opened at its first use.
const OnDemandLibrary& portaudio_library();

namespace {

void discard_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void discard_jack_message(const char*) {}

// JACK is reached only through PortAudio, which may be built without it: its
// library is looked up among those already loaded, never loaded or linked here.
void quiet_jack() {
    void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (jack == nullptr) return;
    using SetMessageFunction = void (*)(void (*)(const char*));
    for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto* set = reinterpret_cast<SetMessageFunction>(dlsym(jack, setter))) {
            set(discard_jack_message);
        }
    }
    dlclose(jack);  // only drops the reference taken above; PortAudio keeps it loaded
}

}  // namespace

void quiet_sound_library_messages() {
    portaudio_library();  // loads ALSA and JACK with it, for their handlers to be set
    snd_lib_error_set_handler(discard_alsa_message);
    quiet_jack();
}

AudioSystem::AudioSystem(Start start) {
    if (start == Start::now) start_opening();
}

AudioSystem::~AudioSystem() {
    // A thread that is starting the opening right now has it running by the
    // time call_once returns here.
    std::call_once(started_, [] {});
    if (opener_.joinable()) opener_.join();
    {
        const std::lock_guard lock(window_work_mutex_);
        ending_ = true;
    }
    window_work_changed_.notify_all();
    if (window_worker_.joinable()) window_worker_.join();
    if (open_) Pa_Terminate();
}

void AudioSystem::start_opening() const {
    std::call_once(started_, [this] {
        opener_ = std::thread([this] { open(); });
    });
}

void AudioSystem::open() const {
    pthread_setname_np(pthread_self(), "audio-open");
    quiet_sound_library_messages();
    const PaError rc = Pa_Initialize();
    open_ = rc == paNoError;
    if (!open_) error_ = Pa_GetErrorText(rc);
    // Probing leaves ALSA's whole configuration tree in memory, with the
    // plugins it loaded: several MiB on a machine with the usual configuration,
    // of no use until a stream opens, which reads it again. No stream can be
    // open yet (each waits for opened_, set below), so freeing it races nothing.
    snd_config_update_free_global();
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
    {
        const std::lock_guard lock(window_work_mutex_);
        window_work_.push_back(std::move(work));
        if (!window_worker_.joinable()) window_worker_ = std::thread([this] { run_window_work(); });
    }
    window_work_changed_.notify_one();
}

void AudioSystem::run_window_work() const {
    pthread_setname_np(pthread_self(), "audio-window");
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
