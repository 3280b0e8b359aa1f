// The program's sound parts as a Windows program, for sound_test.py:
//   sound_probe devices          each host API with its devices, then the
//                                devices the program chooses
//   sound_probe play FILE        plays FILE through the program's playback
//   sound_probe record FILE N READY
//                                records N frames at 16 kHz mono through the
//                                program's microphone stream into FILE (raw
//                                16-bit), making READY once the stream runs
// Writes its lines to standard output; the test takes it through a file.
#include <portaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/microphone.h"
#include "audio/playback.h"
#include "audio/sound_host.h"

namespace {

using namespace batchtool;

// Gives the host API's name, a tab and the device's name, or "none" when there is no device or
// PortAudio has no information on it. PortAudio owns both info structures, so the text is copied
// out of them while the library is initialized.
std::string device_line(PaDeviceIndex device) {
    if (device == paNoDevice) return "none";
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) return "none";
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    return std::string(api != nullptr ? api->name : "?") + "\t" + info->name;
}

// PortAudio must be initialized before this is called; main does that and terminates it
// afterwards.
int list_devices() {
    for (PaHostApiIndex a = 0; a < Pa_GetHostApiCount(); ++a) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(a);
        std::printf("api\t%s\t%d\n", api->name, api->deviceCount);
        for (int d = 0; d < api->deviceCount; ++d) {
            // d counts within one host API, while Pa_GetDeviceInfo takes an index over all of
            // them.
            const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(a, d);
            const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
            std::printf("device\t%s\t%s\tin=%d\tout=%d\n", api->name, info->name,
                        info->maxInputChannels, info->maxOutputChannels);
        }
    }
    std::printf("input\t%s\n", device_line(default_input_device()).c_str());
    std::printf("output\t%s\n", device_line(default_output_device()).c_str());
    return 0;
}

// Shared by PortAudio's callback and record(): the mutex guards frames, and wanted is set before
// the stream exists.
struct Capture {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<short> frames;
    size_t wanted = 0;
};

// Called by PortAudio for each block of input, taking one sample per frame (mono).
int on_input(const void* input, void*, unsigned long count, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    auto* capture = static_cast<Capture*>(user);
    const auto* samples = static_cast<const short*>(input);
    std::lock_guard lock(capture->mutex);
    // Stops at wanted even inside a block: with 1000 wanted and blocks of 320, the fourth adds
    // only 40. A null input counts as silence, so the length still adds up.
    for (unsigned long i = 0; i < count && capture->frames.size() < capture->wanted; ++i)
        capture->frames.push_back(samples != nullptr ? samples[i] : 0);
    if (capture->frames.size() >= capture->wanted) {
        capture->changed.notify_all();
        // Ends the callbacks from PortAudio's side; record() still stops and closes the stream.
        return paComplete;
    }
    return paContinue;
}

int record(const char* file, size_t frames, const char* ready) {
    AudioSystem audio;
    if (!audio.wait_open()) {
        std::printf("error\t%s\n", audio.error().c_str());
        return 1;
    }
    Capture capture;
    capture.wanted = frames;
    auto stream = open_microphone(audio, 16000, 320, on_input, &capture);
    if (!stream) {
        std::printf("error\t%s\n", stream.error().c_str());
        return 1;
    }
    if (const PaError rc = Pa_StartStream(stream->get()); rc != paNoError) {
        std::printf("error\t%s\n", sound_error_text(rc).c_str());
        return 1;
    }
    // The temporary stream closes at the end of this statement, so READY is written out before the
    // wait begins, and only after a successful start.
    std::ofstream(ready) << "recording\n";
    {
        std::unique_lock lock(capture.mutex);
        // The condition is checked before sleeping, so a recording that is already full is not
        // missed, and a spurious wakeup does not end the wait.
        capture.changed.wait(lock, [&] { return capture.frames.size() >= capture.wanted; });
    }
    (void)stream->stop();
    (void)close_microphone(audio, std::move(*stream));
    // The callback adds nothing once wanted is reached, so frames is read without the mutex.
    // Binary mode keeps a 0x0A byte from growing into two; 16000 frames give 32000 bytes.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(capture.frames.data()),
              static_cast<std::streamsize>(capture.frames.size() * sizeof(short)));
    std::printf("recorded\t%zu\n", capture.frames.size());
    return 0;
}

int play(const char* file) {
    AudioSystem audio;
    if (!audio.wait_open()) {
        std::printf("error\t%s\n", audio.error().c_str());
        return 1;
    }
    const Status played = play_wav_file(audio, file);
    if (!played) {
        std::printf("error\t%s\n", played.error().c_str());
        return 1;
    }
    std::printf("played\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Unbuffered, so each line reaches the test's file even if the process later dies.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "devices") {
        if (Pa_Initialize() != paNoError) return 1;
        const int rc = list_devices();
        Pa_Terminate();
        return rc;
    }
    if (command == "play" && argc == 3) return play(argv[2]);
    // A count that does not parse becomes 0, which makes record() finish with an empty file.
    if (command == "record" && argc == 5)
        return record(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    std::fprintf(stderr, "usage: sound_probe devices | play FILE | record FILE FRAMES READY\n");
    return 2;
}
