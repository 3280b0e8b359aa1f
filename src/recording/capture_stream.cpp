#include "recording/capture_stream.h"

#include <fcntl.h>
#include <portaudio.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include "audio/audio_system.h"
#include "audio/microphone.h"
#include "audio/sound_file.h"
#include "recording/ended_fd.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"

namespace batchtool {
namespace {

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
    SoundFile sf = adopt_sound_descriptor(fd, SFM_WRITE, &info);
    if (!sf) {
        fs::remove(made_at, ignored);
        return failure("cannot create " + file.string() + ": " + sf_strerror(nullptr));
    }
    sf_command(sf.get(), SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    struct stat made{};
    if (::fstat(fd, &made) != 0) {
        const int error = errno;
        sf.reset();  // closed before removed: a file still open cannot be removed everywhere
        fs::remove(made_at, ignored);
        return failure("cannot create " + file.string() + ": " +
                       std::generic_category().message(error));
    }
    const int ended = make_ended_fd();
    if (ended < 0) {
        const int error = errno;
        sf.reset();
        fs::remove(made_at, ignored);
        return failure("cannot make an event descriptor: " +
                       std::generic_category().message(error));
    }
    return std::unique_ptr<SpeechRecorder>(new SpeechRecorder(file, beside ? made_at : fs::path(),
                                                              std::move(sf), ended, parts,
                                                              made.st_dev, made.st_ino));
}

SpeechRecorder::SpeechRecorder(std::filesystem::path path, std::filesystem::path temporary,
                               SoundFile file, int ended_fd, Parts parts, dev_t device, ino_t inode)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(std::move(file)),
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
    if (sf_write_short(file_.get(), samples.data(), count) != count) {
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
        write_error = "cannot write " + path_.string() + ": " +
                      (error != 0 ? std::generic_category().message(error)
                                  : std::string(sf_strerror(file_.get())));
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
    const int rc = close_sound_file(file_);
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
            return failure("the audio system is not open: " + no_sound_system_answer());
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

    auto stream =
        open_microphone(audio, SpeechRecorder::SAMPLE_RATE, SpeechRecorder::BUFFER_SAMPLES,
                        &capture_callback, capture->recorder_.get());
    if (!stream) return give_up(stream.error());
    capture->stream_ = std::move(*stream);
    if (const PaError rc = Pa_StartStream(capture->stream_.get()); rc != paNoError) {
        return give_up("cannot start the microphone: " + sound_error_text(rc));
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
    if (stream_) {
        // An abort, not a stop: a stop waits for buffers that a stalled source
        // may never deliver. Both wait for a running callback and let none run
        // after them. It touches this stream alone, so it takes no lock.
        if (const PaError rc = stream_.abort(); rc != paNoError) {
            note(failure("cannot stop the microphone: " + sound_error_text(rc)));
        }
        // No callback runs after the abort, so the file is closed below
        // whether or not the close has come back by then.
        note(close_microphone(audio_, std::move(stream_)));
    }
    file_closed_ = recorder_->close();
    note(file_closed_);
    intact_ = first.has_value();
    return first;
}

}  // namespace batchtool
