#pragma once

#include <portaudio.h>

namespace batchtool {

// What differs between the platforms' sound back ends, behind PortAudio.
// Linux: PortAudio's own defaults (ALSA, through the sound server's ALSA
// plugin). Windows: the default devices of WASAPI, or of MME where WASAPI
// has none (PortAudio's own default host API on Windows is MME).

// The device a take records from, or paNoDevice. After Pa_Initialize().
PaDeviceIndex default_input_device();
// The device playback plays to, or paNoDevice. After Pa_Initialize().
PaDeviceIndex default_output_device();
// Frees what probing the devices left behind that no stream needs. Only while
// no stream is open.
void release_probe_leftovers();

}  // namespace batchtool
