// Records a take from the default microphone into the file named by its one
// argument, says "recording" on standard output once the stream runs, and
// goes on until it is killed: a program that dies in the middle of a take.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "audio/audio_system.h"
#include "recording/capture_stream.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"

int main(int argc, char** argv) {
    using namespace batchtool;
    if (argc != 2) {
        std::fprintf(stderr, "usage: take_killed_child FILE\n");
        return 2;
    }
    AudioSystem audio;
    if (!audio.wait_open()) {
        std::fprintf(stderr, "audio system: %s\n", audio.error().c_str());
        return 1;
    }
    VoiceActivityDetector vad(2);
    SpeechFrames frames(100);
    std::atomic<bool> is_recording{true};
    auto capture = CaptureStream::start(audio, argv[1], {vad, frames, is_recording});
    if (!capture) {
        std::fprintf(stderr, "%s\n", capture.error().c_str());
        return 1;
    }
    std::puts("recording");
    std::fflush(stdout);
    for (;;) ::pause();
}
