#include "recording/capture_stream.h"

#include <fcntl.h>
#include <portaudio.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "recording/audio_system.h"
#include "recording/ended_fd.h"
#include "recording/sound_host.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "tts/audio_file.h"

namespace batchtool {
namespace {

std::string pa_description(PaError rc) {
    std::string text = Pa_GetErrorText(rc);
    if (rc == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            host != nullptr && host->errorText != nullptr && *host->errorText != '\0') {
            text += std::string(": ") + host->errorText;
        }
    }
    return text;
}

// PortAudio ends a capture thread by cancelling it. A take that is cut in the
// middle of a file write would leave the write half done, so the callback
// runs to its end and the cancellation waits for PortAudio's own wait.
class NoCancellation final {
  public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

int capture_callback(const void* input, void* /*output*/, unsigned long frame_count,
                     const PaStreamCallbackTimeInfo* /*time_info*/,
                     PaStreamCallbackFlags /*status*/, void* user) {
    if (input == nullptr) return paContinue;
    const NoCancellation hold;
    auto* recorder = static_cast<SpeechRecorder*>(user);
    const auto outcome =
        recorder->take(std::span(static_cast<const std::int16_t*>(input), frame_count));
    return outcome == SpeechRecorder::Outcome::ended ? paComplete : paContinue;
}

// The longest the window waits for the sound system when a take opens or
// closes its stream. An open or a close waits for the stream lock, which
// another operation's open or close holds for as long as the sound server
// keeps it waiting, and then for the server itself: past this the window goes
// on, and the work finishes on the audio system's own thread whenever it can.
constexpr std::chrono::seconds SOUND_SYSTEM_LIMIT{5};

std::string no_answer() {
    return "the sound system did not answer within " + std::to_string(SOUND_SYSTEM_LIMIT.count()) +
           " seconds";
}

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
    PaStream* stream = nullptr;
    std::string error;
};

// Opens (does not start) the default input device for `recorder`. A stream
// that opens after the window gave up is closed again unstarted, so its
// callback never runs.
Result<PaStream*> open_microphone(const AudioSystem& audio, SpeechRecorder* recorder) {
    auto opening = std::make_shared<MicrophoneOpening>();
    audio.run_for_window([&audio, opening, recorder] {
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
                const PaError rc = Pa_OpenStream(&stream, &in, nullptr, SpeechRecorder::SAMPLE_RATE,
                                                 SpeechRecorder::BUFFER_SAMPLES, paNoFlag,
                                                 &capture_callback, recorder);
                if (rc != paNoError) {
                    stream = nullptr;
                    error = "cannot open the microphone: " + pa_description(rc);
                }
            }
            opening->stream = stream;
            opening->error = std::move(error);
        }
        if (!opening->report_done() && stream != nullptr) {
            const auto lock = audio.lock_streams();
            Pa_CloseStream(stream);
        }
    });
    if (!opening->wait()) return failure("cannot open the microphone: " + no_answer());
    if (opening->stream == nullptr) return failure(opening->error);
    return opening->stream;
}

struct MicrophoneClosing : Handed {
    PaError rc = paNoError;
};

// Closes a stopped stream. Its failure is told when the close comes back
// within the limit; after that nothing depends on it any more.
Status close_microphone(const AudioSystem& audio, PaStream* stream) {
    auto closing = std::make_shared<MicrophoneClosing>();
    audio.run_for_window([&audio, closing, stream] {
        PaError rc;
        {
            const auto lock = audio.lock_streams();
            rc = Pa_CloseStream(stream);
        }
        closing->rc = rc;
        closing->report_done();
    });
    if (closing->wait() && closing->rc != paNoError) {
        return failure("cannot close the microphone: " + pa_description(closing->rc));
    }
    return {};
}

}  // namespace

// ---- SpeechRecorder ----------------------------------------------------------

Result<std::unique_ptr<SpeechRecorder>> SpeechRecorder::create(const std::filesystem::path& file,
                                                               Parts parts) {
    return make(file, false, parts);
}

Result<std::unique_ptr<SpeechRecorder>> SpeechRecorder::create_beside(
    const std::filesystem::path& file, Parts parts) {
    return make(file, true, parts);
}

Result<std::unique_ptr<SpeechRecorder>> SpeechRecorder::make(const std::filesystem::path& file,
                                                             bool beside, Parts parts) {
    if (!parts.vad.is_valid()) return failure("the voice activity detector could not be created");
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path made_at = file;
    int fd = -1;
    if (beside) {
        // A name nobody else uses, capped so that it stays within NAME_MAX;
        // O_EXCL keeps it from ever being someone else's file.
        thread_local std::mt19937_64 random{std::random_device{}()};
        const std::string stem = file.filename().string().substr(0, 200);
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            char tag[17];
            std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
            made_at = file.parent_path() / ("." + stem + "." + tag + ".take");
            fd = ::open(made_at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
    } else {
        // A new file, not the old one cut short: a conversion that is still
        // sending an earlier take of the same name keeps reading that one, and
        // a link placed at the path is replaced rather than followed.
        const fs::file_status old = fs::symlink_status(file, ignored);
        if (fs::exists(old) && !fs::is_directory(old)) fs::remove(file, ignored);
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        return failure("cannot create " + file.string() + ": " +
                       std::generic_category().message(errno));
    }
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // libsndfile owns the descriptor from here on, also when it fails.
    SNDFILE* sf = adopt_sound_descriptor(fd, SFM_WRITE, &info);
    if (sf == nullptr) {
        fs::remove(made_at, ignored);
        return failure("cannot create " + file.string() + ": " + sf_strerror(nullptr));
    }
    sf_command(sf, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    struct stat made{};
    if (::fstat(fd, &made) != 0) {
        const int error = errno;
        sf_close(sf);
        fs::remove(made_at, ignored);
        return failure("cannot create " + file.string() + ": " +
                       std::generic_category().message(error));
    }
    const int ended = make_ended_fd();
    if (ended < 0) {
        const int error = errno;
        sf_close(sf);
        fs::remove(made_at, ignored);
        return failure("cannot make an event descriptor: " +
                       std::generic_category().message(error));
    }
    return std::unique_ptr<SpeechRecorder>(new SpeechRecorder(
        file, beside ? made_at : fs::path(), sf, ended, parts, made.st_dev, made.st_ino));
}

SpeechRecorder::SpeechRecorder(std::filesystem::path path, std::filesystem::path temporary,
                               SNDFILE* file, int ended_fd, Parts parts, dev_t device, ino_t inode)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(file),
      ended_fd_(ended_fd),
      parts_(parts),
      device_(device),
      inode_(inode) {}

SpeechRecorder::~SpeechRecorder() {
    (void)close();
    close_ended_fd(ended_fd_);
    // A file never put in place (a take that never started) leaves nothing.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status SpeechRecorder::put_in_place() {
    if (temporary_.empty()) return {};
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return failure("cannot create " + path_.string() + ": " +
                       std::generic_category().message(errno));
    }
    temporary_.clear();
    return {};
}

SpeechRecorder::Outcome SpeechRecorder::take(std::span<const std::int16_t> buffer) {
    buffers_taken_.fetch_add(1, std::memory_order_relaxed);
    if (!parts_.is_recording.load(std::memory_order_acquire)) return Outcome::go_on;
    auto is_speech = [this](std::span<const std::int16_t> frame) {
        return parts_.vad.process(frame) == 1;
    };
    // PortAudio delivers the buffer length it was opened with; a longer one is
    // judged in buffer-sized pieces all the same.
    for (std::size_t at = 0; at < buffer.size(); at += BUFFER_SAMPLES) {
        const auto piece = buffer.subspan(at, std::min(BUFFER_SAMPLES, buffer.size() - at));
        const SpeechFrames::Verdict verdict = parts_.frames.feed(piece, is_speech);
        if (verdict.stop) {
            parts_.is_recording.store(false, std::memory_order_release);
            write(verdict.write);
            ended_.store(true, std::memory_order_release);
            raise_ended_fd(ended_fd_);  // never waits for the reader
            return Outcome::ended;
        }
        write(verdict.write);
        if (write_failed_.load(std::memory_order_relaxed)) {
            // Speech would go on into a file that takes none of it. The poll
            // finds the flag clear and closes the take, which reports this.
            parts_.is_recording.store(false, std::memory_order_release);
            return Outcome::ended;
        }
    }
    return Outcome::go_on;
}

void SpeechRecorder::write(std::span<const std::int16_t> samples) {
    if (samples.empty() || file_ == nullptr) return;
    const auto count = static_cast<sf_count_t>(samples.size());
    errno = 0;
    if (sf_write_short(file_, samples.data(), count) != count) {
        // The first failure is the one worth telling; errno is the system's
        // reason when a write() failed, 0 when libsndfile gave up by itself.
        if (!write_failed_.load(std::memory_order_relaxed)) {
            write_errno_.store(errno, std::memory_order_relaxed);
        }
        write_failed_.store(true, std::memory_order_release);
    }
}

void SpeechRecorder::drain_ended() const { drain_ended_fd(ended_fd_); }

Status SpeechRecorder::close() {
    if (file_ == nullptr) return {};
    std::string write_error;
    if (write_failed_.load(std::memory_order_acquire)) {
        const int error = write_errno_.load(std::memory_order_relaxed);
        write_error =
            "cannot write " + path_.string() + ": " +
            (error != 0 ? std::generic_category().message(error) : std::string(sf_strerror(file_)));
    }
    // A file removed with its folder, or put aside, takes every write and
    // closes without complaint; what stays at the path is not this take.
    // A take to be sent is opened here, before the next take can start and
    // replace the file at the path, and it is the opened file that is checked:
    // the descriptor holds this take, whatever the path leads to later.
    const bool to_send = ended_.load(std::memory_order_acquire);
    UniqueFd reader(to_send ? ::open(made_at().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    const int open_error = errno;
    struct stat now{};
    const bool found =
        reader.valid() ? ::fstat(reader.get(), &now) == 0 : ::stat(made_at().c_str(), &now) == 0;
    const bool still_there = found && now.st_dev == device_ && now.st_ino == inode_;
    // sf_close() gives an error code of its own, or -1 from the descriptor's
    // close(), which is where a file system may report a delayed write error.
    errno = 0;
    const int rc = sf_close(std::exchange(file_, nullptr));
    const int close_error = errno;
    if (!write_error.empty()) return failure(write_error);
    if (rc > 0) return failure("cannot close " + path_.string() + ": " + sf_error_number(rc));
    if (rc != 0) {
        return failure("cannot close " + path_.string() + ": " +
                       (close_error != 0 ? std::generic_category().message(close_error)
                                         : std::string("the file system reported an error")));
    }
    if (!still_there) {
        return failure("cannot save " + path_.string() +
                       ": the file or its folder was removed or replaced during the recording");
    }
    if (to_send) {
        if (reader.valid()) {
            recording_ = std::move(reader);
        } else {
            recording_ = failure("cannot read the recording " + path_.string() + ": " +
                                 std::generic_category().message(open_error));
        }
    }
    return {};
}

Result<UniqueFd> SpeechRecorder::take_recording() {
    return std::exchange(recording_, failure("cannot read the recording " + path_.string() +
                                             ": it was handed over already"));
}

// ---- CaptureStream -----------------------------------------------------------

Result<std::unique_ptr<CaptureStream>> CaptureStream::start(const AudioSystem& audio,
                                                            const std::filesystem::path& file,
                                                            SpeechRecorder::Parts parts) {
    switch (audio.wait_open_for(SOUND_SYSTEM_LIMIT)) {
        case AudioSystem::Opened::yes:
            break;
        case AudioSystem::Opened::no:
            return failure("the audio system is not open: " + audio.error());
        case AudioSystem::Opened::not_yet:
            return failure("the audio system is not open: " + no_answer());
    }
    // Made beside the path, and put in place once the microphone runs: a
    // start that fails costs nothing of an earlier take at that path.
    auto recorder = SpeechRecorder::create_beside(file, parts);
    if (!recorder) return failure(recorder.error());
    std::unique_ptr<CaptureStream> capture(new CaptureStream(audio, std::move(*recorder)));

    // The recorder, never put in place, removes its file as it goes.
    auto give_up = [&](std::string description) -> Result<std::unique_ptr<CaptureStream>> {
        (void)capture->stop_and_close();
        return failure(std::move(description));
    };

    auto stream = open_microphone(audio, capture->recorder_.get());
    if (!stream) return give_up(stream.error());
    capture->stream_ = *stream;
    if (const PaError rc = Pa_StartStream(*stream); rc != paNoError) {
        return give_up("cannot start the microphone: " + pa_description(rc));
    }
    if (const Status placed = capture->recorder_->put_in_place(); !placed) {
        return give_up(placed.error());
    }
    return capture;
}

CaptureStream::CaptureStream(const AudioSystem& audio, std::unique_ptr<SpeechRecorder> recorder)
    : audio_(audio), recorder_(std::move(recorder)) {}

CaptureStream::~CaptureStream() { (void)stop_and_close(); }

Status CaptureStream::stop_and_close() {
    if (closed_) return {};
    closed_ = true;
    Status first;
    auto note = [&](Status step) {
        if (!step && first) first = std::move(step);
    };
    if (stream_ != nullptr) {
        auto* stream = static_cast<PaStream*>(std::exchange(stream_, nullptr));
        // An abort, not a stop: a stop waits for buffers that a stalled source
        // may never deliver. Both wait for a running callback and let none run
        // after them. It touches this stream alone, so it takes no lock.
        if (Pa_IsStreamStopped(stream) == 0) {
            if (const PaError rc = Pa_AbortStream(stream); rc != paNoError) {
                note(failure("cannot stop the microphone: " + pa_description(rc)));
            }
        }
        // No callback runs after the abort, so the file is closed below
        // whether or not the close has come back by then.
        note(close_microphone(audio_, stream));
    }
    file_closed_ = recorder_->close();
    note(file_closed_);
    intact_ = first.has_value();
    return first;
}

}  // namespace batchtool
