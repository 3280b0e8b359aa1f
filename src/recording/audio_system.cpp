#include "recording/audio_system.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include "common/executor.h"

namespace batchtool {
namespace {

void discard_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void discard_jack_message(const char*) {}

}  // namespace

void quiet_sound_library_messages() {
    snd_lib_error_set_handler(discard_alsa_message);
    // PortAudio sets a JACK error handler of its own only once it is a client
    // of a JACK server; "no server" goes through JACK's default one, to
    // standard error.
    jack_set_error_function(discard_jack_message);
    jack_set_info_function(discard_jack_message);
}

AudioSystem::AudioSystem(Start start) : opener_(std::make_unique<Executor>(nullptr)) {
    if (start == Start::now) start_opening();
}

AudioSystem::~AudioSystem() {
    // A thread that is starting the opening right now has it running by the
    // time call_once returns here.
    std::call_once(started_, [] {});
    opener_->join();
    if (open_) Pa_Terminate();
}

void AudioSystem::start_opening() const {
    std::call_once(started_, [this] {
        const Status started = opener_->start("audio-open", [this] { open(); });
        if (!started) {
            error_ = started.error();
            opened_.count_down();
        }
    });
}

void AudioSystem::open() const {
    quiet_sound_library_messages();
    const PaError rc = Pa_Initialize();
    open_ = rc == paNoError;
    if (!open_) error_ = Pa_GetErrorText(rc);
    // Probing leaves ALSA's whole configuration tree in memory, with the
    // plugins it loaded: several MiB on a machine with the usual configuration,
    // of no use until a stream opens, which reads it again. No stream can be
    // open yet (each waits for the latch below), so freeing it races nothing.
    snd_config_update_free_global();
    opened_.count_down();
}

bool AudioSystem::wait_open() const {
    start_opening();
    opened_.wait();
    return open_;
}

}  // namespace batchtool
