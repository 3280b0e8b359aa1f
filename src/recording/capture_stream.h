#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "audio/sound_file.h"
#include "audio/sound_stream.h"
#include "common/file_io.h"
#include "common/result.h"

namespace batchtool {

class AudioSystem;
class SpeechFrames;
class VoiceActivityDetector;

// The recording file and what the capture callback does with each buffer:
// judge its frames, append what is kept, and end the take after the held
// pause. Lives apart from the stream so that it can be driven without one.
// take() runs on the audio thread: it locks nothing, allocates nothing and
// never waits; the UI thread learns of the automatic stop through ended_fd().
class SpeechRecorder final {
  public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr std::size_t BUFFER_SAMPLES = 640;  // 40 ms: two frames

    // Shared with the window, which owns them for the life of the process and
    // outlives every recorder.
    struct Parts {
        VoiceActivityDetector& vad;
        SpeechFrames& frames;
        std::atomic<bool>& is_recording;
    };

    enum class Outcome { go_on, ended };

    // Creates the recording file (16-bit PCM WAV, mono, 16 kHz), replacing
    // any file at `file`. Its header is rewritten with every write, so the file
    // is whole and playable whenever the take is cut off.
    static Result<std::unique_ptr<SpeechRecorder>> create(const std::filesystem::path& file,
                                                          Parts parts);
    // The same, made under a hidden name beside `file`: a file already at
    // `file` stays as it was until put_in_place(), and a recorder that is
    // never put in place removes what it made.
    static Result<std::unique_ptr<SpeechRecorder>> create_beside(const std::filesystem::path& file,
                                                                 Parts parts);
    // Moves the file made by create_beside() to its path, replacing whatever
    // is there (a link itself, not where it leads); a conversion still
    // reading an earlier take there goes on reading that one. Writes may run
    // meanwhile. Does nothing for a file already in place.
    Status put_in_place();
    ~SpeechRecorder();
    SpeechRecorder(const SpeechRecorder&) = delete;
    SpeechRecorder& operator=(const SpeechRecorder&) = delete;

    // One capture buffer. Does nothing while the recording flag is clear. A
    // write that fails ends the take at once: the flag is cleared and the
    // capture ends, and close() tells why.
    Outcome take(std::span<const std::int16_t> buffer);
    // Buffers handed to take() so far, those it ignored included.
    std::uint64_t buffers_taken() const { return buffers_taken_.load(std::memory_order_relaxed); }
    bool write_failed() const { return write_failed_.load(std::memory_order_acquire); }

    // Readable (for poll() or a socket notifier) once take() has ended the
    // recording by itself; stays readable until drain_ended().
    int ended_fd() const { return ended_fd_; }
    bool ended_by_silence() const { return ended_.load(std::memory_order_acquire); }
    void drain_ended() const;

    // Completes the header and closes the file; later calls do nothing. Fails
    // also when a write of the take failed, and when the path no longer leads
    // to the file (it, or its folder, was removed or replaced during the
    // take). Every failure names the file. Never while take() may run.
    // A take that ended by silence is to be sent: its file is opened for
    // reading here, and it is the opened file that is checked to be this
    // take's; the descriptor is kept for take_recording().
    Status close();
    bool is_closed() const { return file_ == nullptr; }
    const std::filesystem::path& path() const { return path_; }
    // The closed take's file as close() opened it: this take's own content
    // whatever a later take makes at the path. Once only; a failure when the
    // take was not closed, did not end by silence, or could not be opened.
    Result<UniqueFd> take_recording();

  private:
    SpeechRecorder(std::filesystem::path path, std::filesystem::path temporary, SoundFile file,
                   int ended_fd, Parts parts, dev_t device, ino_t inode);
    static Result<std::unique_ptr<SpeechRecorder>> make(const std::filesystem::path& file,
                                                        bool beside, Parts parts);
    const std::filesystem::path& made_at() const { return temporary_.empty() ? path_ : temporary_; }
    void write(std::span<const std::int16_t> samples);

    std::filesystem::path path_;
    std::filesystem::path temporary_;  // until put in place
    SoundFile file_;
    int ended_fd_;
    Parts parts_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> write_failed_{false};
    std::atomic<std::uint64_t> buffers_taken_{0};
    std::atomic<int> write_errno_{0};
    // Which file the path named when it was created.
    dev_t device_;
    ino_t inode_;
    Result<UniqueFd> recording_ = failure("the take was not closed after it ended by silence");
};

// A running recording: the microphone's input stream and the recorder it
// feeds, opened and closed as one pair.
class CaptureStream final {
  public:
    // Creates the file, opens the default input device (16-bit mono, 16 kHz,
    // 640 samples a buffer) and starts it. The file takes its place at `file`
    // only once the stream runs: on failure nothing stays open, nothing made
    // for the take is left, and a file already at `file` (an earlier take of
    // the same name) is as it was. Called on the window's thread: the open
    // waits for another stream's open or close and for the sound server only
    // a few seconds, then fails saying so.
    static Result<std::unique_ptr<CaptureStream>> start(const AudioSystem& audio,
                                                        const std::filesystem::path& file,
                                                        SpeechRecorder::Parts parts);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Stops the stream, closes it and closes the file, in this order. Returns at
    // once even when the device delivers nothing, and no callback runs after
    // it. Every step is tried so that nothing stays open; the first failure is
    // returned. A second call does nothing and succeeds. The stream's close
    // waits for another stream's open or close only a few seconds; past that
    // it is finished later, off the window's thread, and the file is whole.
    Status stop_and_close();
    // Closed, and nothing failed on the way: the file holds the whole take.
    bool closed_intact() const { return closed_ && intact_; }
    // The file's own part of the close: its writes, its header and its close,
    // and whether it is still where it was made. Valid once closed.
    const Status& file_closed() const { return file_closed_; }
    bool is_closed() const { return closed_; }

    SpeechRecorder& recorder() { return *recorder_; }
    const SpeechRecorder& recorder() const { return *recorder_; }

  private:
    CaptureStream(const AudioSystem& audio, std::unique_ptr<SpeechRecorder> recorder);

    const AudioSystem& audio_;
    std::unique_ptr<SpeechRecorder> recorder_;
    SoundStream stream_;
    bool closed_ = false;
    bool intact_ = true;
    Status file_closed_;
};

}  // namespace batchtool
