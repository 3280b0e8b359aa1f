#include "recording/audio_system.h"

#include <portaudio.h>

namespace batchtool {

AudioSystem::AudioSystem() {
    const PaError rc = Pa_Initialize();
    open_ = rc == paNoError;
    if (!open_) error_ = Pa_GetErrorText(rc);
}

AudioSystem::~AudioSystem() {
    if (open_) Pa_Terminate();
}

bool AudioSystem::wait_open() const {
    return open_;
}

}  // namespace batchtool
