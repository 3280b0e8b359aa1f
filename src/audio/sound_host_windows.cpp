#include "audio/audio_system.h"
#include "audio/sound_host.h"

namespace batchtool {
namespace {

// The default device of `type`'s host API, or paNoDevice when that host API
// is missing or has no such device.
PaDeviceIndex host_api_default(PaHostApiTypeId type, bool input) {
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type);
    if (api < 0) return paNoDevice;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (info == nullptr) return paNoDevice;
    return input ? info->defaultInputDevice : info->defaultOutputDevice;
}

// WASAPI first: it is what Windows mixes every program's sound through, in
// the format the user chose for the device. MME, PortAudio's own default on
// Windows, where WASAPI has no device (an older Windows, or Wine without a
// sound driver that WASAPI reaches).
PaDeviceIndex default_device(bool input) {
    const PaDeviceIndex wasapi = host_api_default(paWASAPI, input);
    if (wasapi != paNoDevice) return wasapi;
    const PaDeviceIndex mme = host_api_default(paMME, input);
    if (mme != paNoDevice) return mme;
    return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

}  // namespace

// PortAudio's Windows host APIs print nothing on their own.
void quiet_sound_library_messages() {}

PaDeviceIndex default_input_device() { return default_device(true); }

PaDeviceIndex default_output_device() { return default_device(false); }

void release_probe_leftovers() {}

}  // namespace batchtool
