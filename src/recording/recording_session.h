#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <string>

#include "common/file_io.h"
#include "common/result.h"
#include "recording/capture_stream.h"
#include "recording/recording_sink.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"

namespace batchtool {

class AudioSystem;

// The life of the microphone's takes: a start, a poll while the take runs, a
// stop by hand (nothing is sent) and the stop on silence (the take is handed
// over). One take is a capture stream with its file and the paths it was
// started for; the poll, the stops and the automatic stop share it. Only the
// latest take can be open: every start closes the one before. It owns what
// the takes' capture callbacks share: the voice activity detector, the held
// non-speech (made before any stream runs) and the recording flag. What
// happens is told to `sink`. UI thread.
class RecordingSession final : public QObject {
  public:
    RecordingSession(const AudioSystem& audio, RecordingSink& sink);
    // No capture callback runs on the shared parts after it.
    ~RecordingSession() override;

    // Starts a take into `input_filepath`, meant for `output_filepath`. A take
    // still open is closed first, and one that ended by silence is still
    // handed over.
    void start(const std::string& input_filepath, const std::string& output_filepath);
    // Stop by hand: the next poll closes the stream; nothing is sent.
    void stop_by_hand();
    bool is_listening() const { return is_recording_.load(); }
    // The latest take's stream or file is still open (the poll has not closed it yet).
    bool is_capture_open() const;
    // Takes not yet handed over to a conversion or dropped: open, or ended
    // and waiting for the hand-over.
    int takes_held() const { return *takes_held_; }

  private:
    struct Take;
    using TakePtr = std::shared_ptr<Take>;
    void check_stream(const TakePtr& take);
    void stop_stream(const TakePtr& take);
    void stop_stream_and_hand_over(const TakePtr& take);
    void on_automatic_stop(const TakePtr& take);
    // A closed take whose file could not be written, closed or kept where it
    // was made: true, with the failure told once.
    bool tell_take_file_failure(const TakePtr& take);
    void release_take(const TakePtr& take);

    const AudioSystem& audio_;
    RecordingSink& sink_;
    VoiceActivityDetector vad_{2};
    SpeechFrames frames_;
    std::atomic<bool> is_recording_{false};
    SpeechRecorder::Parts parts_{vad_, frames_, is_recording_};
    TakePtr latest_;  // until it is closed
    // Counted by the takes themselves; shared, since a take held by a pending
    // timer may go after this object's members.
    std::shared_ptr<int> takes_held_ = std::make_shared<int>(0);
};

}  // namespace batchtool
