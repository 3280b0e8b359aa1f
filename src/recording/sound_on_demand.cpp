// PortAudio and ALSA, loaded by the audio system's opening thread rather
// than before main(): PortAudio brings ALSA, the PulseAudio client and JACK
// with it, and their loading would otherwise delay the first shown window.
// Every stream waits for that opening thread, so no other thread is the
// first to call into them.
//
// If a library cannot be loaded, Pa_Initialize() fails with a text that says
// so, and no other PortAudio call is made; ALSA's two calls do nothing.
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include "common/on_demand.h"

namespace batchtool {

const OnDemandLibrary& portaudio_library() {
    static const OnDemandLibrary library("libportaudio.so.2");
    return library;
}

namespace {

const OnDemandLibrary& alsa_library() {
    static const OnDemandLibrary library("libasound.so.2");
    return library;
}

}  // namespace
}  // namespace batchtool

using batchtool::alsa_library;
using batchtool::portaudio_library;

#define BATCHTOOL_PA_FORWARD(...) BATCHTOOL_FORWARD(portaudio_library, __VA_ARGS__)

BATCHTOOL_PA_FORWARD(PaError, Pa_Initialize, (void), (), paInternalError)
BATCHTOOL_PA_FORWARD(PaError, Pa_Terminate, (void), (), paNotInitialized)
BATCHTOOL_PA_FORWARD(const PaHostErrorInfo*, Pa_GetLastHostErrorInfo, (void), (), nullptr)
BATCHTOOL_PA_FORWARD(PaDeviceIndex, Pa_GetDefaultInputDevice, (void), (), paNoDevice)
BATCHTOOL_PA_FORWARD(const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device),
                     nullptr)
BATCHTOOL_PA_FORWARD(PaError, Pa_OpenStream,
                     (PaStream * *stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double rate, unsigned long frames,
                      PaStreamFlags flags, PaStreamCallback* callback, void* user),
                     (stream, input, output, rate, frames, flags, callback, user),
                     paNotInitialized)
BATCHTOOL_PA_FORWARD(PaError, Pa_OpenDefaultStream,
                     (PaStream * *stream, int inputs, int outputs, PaSampleFormat format,
                      double rate, unsigned long frames, PaStreamCallback* callback, void* user),
                     (stream, inputs, outputs, format, rate, frames, callback, user),
                     paNotInitialized)
BATCHTOOL_PA_FORWARD(PaError, Pa_CloseStream, (PaStream * stream), (stream), paNotInitialized)
BATCHTOOL_PA_FORWARD(PaError, Pa_StartStream, (PaStream * stream), (stream), paNotInitialized)
BATCHTOOL_PA_FORWARD(PaError, Pa_StopStream, (PaStream * stream), (stream), paNotInitialized)
BATCHTOOL_PA_FORWARD(PaError, Pa_AbortStream, (PaStream * stream), (stream), paNotInitialized)
BATCHTOOL_PA_FORWARD(PaError, Pa_IsStreamStopped, (PaStream * stream), (stream),
                     paNotInitialized)
BATCHTOOL_PA_FORWARD(const PaStreamInfo*, Pa_GetStreamInfo, (PaStream * stream), (stream),
                     nullptr)
BATCHTOOL_PA_FORWARD(PaError, Pa_WriteStream,
                     (PaStream * stream, const void* buffer, unsigned long frames),
                     (stream, buffer, frames), paNotInitialized)

// Without the library, the one text there is names the failure it causes.
BATCHTOOL_PA_FORWARD(const char*, Pa_GetErrorText, (PaError code), (code),
                     "PortAudio (libportaudio.so.2) could not be loaded")

BATCHTOOL_FORWARD(alsa_library, int, snd_lib_error_set_handler, (snd_lib_error_handler_t handler),
                  (handler), 0)
BATCHTOOL_FORWARD(alsa_library, int, snd_config_update_free_global, (void), (), 0)
