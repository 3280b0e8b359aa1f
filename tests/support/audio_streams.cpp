/*
 * Plays or records briefly on PortAudio's default device to show that a real stream works.
 * Playback pushes samples with a blocking write; capture lets a callback count buffers while a
 * helper thread feeds silence into a fifo. Neither holds the stream lock while audio flows, only
 * around the calls that change the stream's state. A stream owner on the stack closes the stream
 * on each return path, so the order in which locals are declared matters.
 */
#include "support/audio_streams.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace batchtool::testing {
namespace {

using namespace std::chrono_literals;

Status pa_failure(const char* step, PaError rc) {
    return failure(std::string(step) + ": " + Pa_GetErrorText(rc));
}

// Owns a stream; closes it (aborting it first if it runs) under the lock.
class Stream final {
  public:
    explicit Stream(const AudioSystem& audio) : audio_(audio) {}
    ~Stream() {
        // Still null when the open failed or was never reached; then there is nothing to close.
        if (stream_ == nullptr) return;
        // Users declare the Stream before their own lock. Locals are destroyed in reverse order,
        // so that lock is released before this one is taken.
        const auto lock = audio_.lock_streams();
        if (Pa_IsStreamActive(stream_) == 1) Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    PaStream** out() { return &stream_; }
    PaStream* get() const { return stream_; }

  private:
    const AudioSystem& audio_;
    PaStream* stream_ = nullptr;
};

// Writes silence into the test microphone's fifo at about real time until
// stopped, so that a capture stream always has something to deliver.
class SilenceFeeder final {
  public:
    SilenceFeeder() {
        const char* fifo = std::getenv("BATCHTOOL_MIC_FIFO");
        if (fifo == nullptr) return;
        // With O_NONBLOCK, opening a fifo that nobody reads fails at once instead of blocking, and
        // feeding() is then false.
        fd_ = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        thread_ = std::jthread([this](std::stop_token stop) {
            const std::vector<char> silence(1280, 0);  // 40 ms of 16 kHz mono
            while (!stop.stop_requested()) {
                // A full pipe only means the reader is behind: try again next round.
                [[maybe_unused]] const ssize_t n = ::write(fd_, silence.data(), silence.size());
                std::this_thread::sleep_for(40ms);
            }
        });
    }
    ~SilenceFeeder() {
        // Assigning an empty jthread asks the old one to stop and joins it. The descriptor must
        // stay open until then, as the thread writes to it.
        thread_ = {};
        if (fd_ >= 0) ::close(fd_);
    }
    bool feeding() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::jthread thread_;
};

// Called on PortAudio's own thread, so it neither locks nor allocates. Relaxed order is enough
// because only the number itself is shared.
int count_buffer(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* user) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1, std::memory_order_relaxed);
    return paContinue;
}

}  // namespace

Status play_silence(const AudioSystem& audio) {
    if (!audio.wait_open()) return failure("the audio system did not open: " + audio.error());
    Stream stream(audio);
    {
        const auto lock = audio.lock_streams();
        // No input channels, two output channels; the null callback selects PortAudio's blocking
        // interface, which Pa_WriteStream needs.
        if (PaError rc = Pa_OpenDefaultStream(stream.out(), 0, 2, paInt16, 44100,
                                              paFramesPerBufferUnspecified, nullptr, nullptr);
            rc != paNoError)
            return pa_failure("open", rc);
        if (PaError rc = Pa_StartStream(stream.get()); rc != paNoError)
            return pa_failure("start", rc);
    }
    // 4410 frames at 44100 Hz last 0.1 s. Each frame has two samples, hence 8820 shorts, while the
    // write below counts frames.
    const std::vector<short> silence(4410 * 2, 0);
    if (PaError rc = Pa_WriteStream(stream.get(), silence.data(), 4410); rc != paNoError)
        return pa_failure("write", rc);
    const auto lock = audio.lock_streams();
    // Stopping, unlike aborting, lets the samples already written play out first.
    if (PaError rc = Pa_StopStream(stream.get()); rc != paNoError) return pa_failure("stop", rc);
    return {};
}

Status capture_buffers(const AudioSystem& audio, int buffers) {
    if (!audio.wait_open()) return failure("the audio system did not open: " + audio.error());
    SilenceFeeder feeder;
    if (!feeder.feeding()) return failure("no test microphone ($BATCHTOOL_MIC_FIFO) to feed");
    // Declared before the stream so that it outlives it: the callback may still add to it until
    // the stream is closed.
    std::atomic<int> delivered{0};
    Stream stream(audio);
    {
        const auto lock = audio.lock_streams();
        if (PaError rc = Pa_OpenDefaultStream(stream.out(), 1, 0, paInt16, 16000, 640, count_buffer,
                                              &delivered);
            rc != paNoError)
            return pa_failure("open", rc);
        if (PaError rc = Pa_StartStream(stream.get()); rc != paNoError)
            return pa_failure("start", rc);
    }
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (delivered.load() < buffers && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    // The count decides, not the clock: buffers that arrive just as the time runs out still make a
    // success.
    if (delivered.load() < buffers) {
        return failure("only " + std::to_string(delivered.load()) + " of " +
                       std::to_string(buffers) + " buffers arrived");
    }
    // Aborting never waits on a source that has stopped delivering.
    const auto lock = audio.lock_streams();
    if (PaError rc = Pa_AbortStream(stream.get()); rc != paNoError) return pa_failure("abort", rc);
    return {};
}

}  // namespace batchtool::testing
