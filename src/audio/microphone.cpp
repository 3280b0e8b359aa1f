#include "audio/microphone.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "audio/audio_system.h"
#include "audio/sound_host.h"

namespace batchtool {
namespace {

// Work the window handed to the audio system's thread: whether it has been
// done, and whether the window stopped waiting for it first.
struct Handed {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool given_up = false;

    // On the audio system's thread: records the work as done, unless the
    // window gave up on it (then false, and the work cleans up after itself).
    bool report_done() {
        {
            const std::lock_guard lock(mutex);
            if (given_up) return false;
            done = true;
        }
        changed.notify_all();
        return true;
    }
    // On the window's thread: true once done; false, and given up for good,
    // when the limit passes first.
    bool wait() {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, SOUND_SYSTEM_LIMIT, [this] { return done; })) return true;
        given_up = true;
        return false;
    }
};

struct MicrophoneOpening : Handed {
    SoundStream stream;
    std::string error;
};

struct MicrophoneClosing : Handed {
    PaError rc = paNoError;
};

}  // namespace

std::string no_sound_system_answer() {
    return "the sound system did not answer within " + std::to_string(SOUND_SYSTEM_LIMIT.count()) +
           " seconds";
}

Result<SoundStream> open_microphone(const AudioSystem& audio, int sample_rate,
                                    unsigned long frames_per_buffer, PaStreamCallback* callback,
                                    void* user) {
    auto opening = std::make_shared<MicrophoneOpening>();
    audio.run_for_window([&audio, opening, sample_rate, frames_per_buffer, callback, user] {
        PaStream* stream = nullptr;
        std::string error;
        {
            const auto lock = audio.lock_streams();
            const PaDeviceIndex device = default_input_device();
            const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
            if (info == nullptr) {
                error = "no microphone: the sound system has no input device";
            } else {
                PaStreamParameters in{};
                in.device = device;
                in.channelCount = 1;
                in.sampleFormat = paInt16;
                // A deep input buffer: a take is judged and written, never
                // heard live, so latency costs nothing, while a capture thread
                // held up on a busy machine must not overrun the device and
                // lose speech.
                in.suggestedLatency = std::max(info->defaultHighInputLatency, 0.25);
                const PaError rc = Pa_OpenStream(&stream, &in, nullptr, sample_rate,
                                                 frames_per_buffer, paNoFlag, callback, user);
                if (rc != paNoError) {
                    stream = nullptr;
                    error = "cannot open the microphone: " + sound_error_text(rc);
                }
            }
        }
        opening->stream = SoundStream(audio, stream);
        opening->error = std::move(error);
        // Given up: the window no longer looks at the stream, closed here.
        if (!opening->report_done()) (void)opening->stream.close();
    });
    if (!opening->wait()) return failure("cannot open the microphone: " + no_sound_system_answer());
    if (!opening->stream) return failure(opening->error);
    return std::move(opening->stream);
}

Status close_microphone(const AudioSystem& audio, SoundStream stream) {
    auto closing = std::make_shared<MicrophoneClosing>();
    auto closed = std::make_shared<SoundStream>(std::move(stream));
    audio.run_for_window([closing, closed] {
        closing->rc = closed->close();
        closing->report_done();
    });
    if (closing->wait() && closing->rc != paNoError) {
        return failure("cannot close the microphone: " + sound_error_text(closing->rc));
    }
    return {};
}

}  // namespace batchtool
