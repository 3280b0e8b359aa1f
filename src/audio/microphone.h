#pragma once

#include <portaudio.h>

#include <chrono>
#include <string>

#include "audio/sound_stream.h"
#include "common/result.h"

namespace batchtool {

class AudioSystem;

// The longest the window waits for the sound system when a take opens or
// closes its stream. An open or a close waits for the stream lock, which
// another operation's open or close holds for as long as the sound server
// keeps it waiting, and then for the server itself: past this the window goes
// on, and the work finishes on the audio system's own thread whenever it can.
inline constexpr std::chrono::seconds SOUND_SYSTEM_LIMIT{5};

// "the sound system did not answer within 5 seconds"
std::string no_sound_system_answer();

// Opens (does not start) the default input device, 16-bit mono at
// `sample_rate` in buffers of `frames_per_buffer`, each handed to `callback`
// with `user`. Called on the window's thread: the open is made on the audio
// system's thread, waited for up to SOUND_SYSTEM_LIMIT. A stream that opens
// after the window gave up is closed again unstarted, so its callback never
// runs.
Result<SoundStream> open_microphone(const AudioSystem& audio, int sample_rate,
                                    unsigned long frames_per_buffer, PaStreamCallback* callback,
                                    void* user);

// Closes a stopped stream on the audio system's thread. Its failure is told
// when the close comes back within the limit; after that nothing depends on
// it any more.
Status close_microphone(const AudioSystem& audio, SoundStream stream);

}  // namespace batchtool
