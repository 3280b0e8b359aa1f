#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include "audio/audio_system.h"
#include "audio/sound_host.h"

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

PaDeviceIndex default_input_device() { return Pa_GetDefaultInputDevice(); }

PaDeviceIndex default_output_device() { return Pa_GetDefaultOutputDevice(); }

void release_probe_leftovers() {
    // Probing leaves ALSA's whole configuration tree in memory, with the
    // plugins it loaded: several MiB on a machine with the usual
    // configuration, of no use until a stream opens, which reads it again.
    snd_config_update_free_global();
}

}  // namespace batchtool
