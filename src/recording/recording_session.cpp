#include "recording/recording_session.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "recording/speech_frames.h"

namespace batchtool {
namespace {

constexpr int POLL_MS = 100;
constexpr int HAND_OVER_MS = 100;

void print_stop_failure(const Status& stopped) {
    if (stopped) return;
    std::printf("Error stopping stream: %s\n", stopped.error().c_str());
    std::fflush(stdout);
}

}  // namespace

struct RecordingSession::Take {
    explicit Take(std::shared_ptr<int> held) : held(std::move(held)) { ++*this->held; }
    ~Take() { --*held; }
    Take(const Take&) = delete;
    Take& operator=(const Take&) = delete;

    std::shared_ptr<int> held;  // the session's count of takes alive
    std::string input_filepath, output_filepath;
    std::unique_ptr<CaptureStream> capture;
    // Wakes the UI thread when the callback ends the take by itself. Declared
    // after the capture so it goes first: it watches the capture's descriptor.
    struct Later {
        void operator()(QSocketNotifier* n) const {
            n->setEnabled(false);
            n->deleteLater();  // may be inside its own signal
        }
    };
    std::unique_ptr<QSocketNotifier, Later> ended;
    bool automatic_stop_seen = false;
    bool file_failure_told = false;
};

RecordingSession::RecordingSession(const AudioSystem& audio, RecordingSink& sink)
    : audio_(audio), sink_(sink) {}

RecordingSession::~RecordingSession() {
    if (latest_) (void)latest_->capture->stop_and_close();
}

void RecordingSession::start(const std::string& input_filepath,
                             const std::string& output_filepath) {
    // The previous take's stream may still be open in the moment before its
    // poll: it is closed here, so two callbacks never share the held frames.
    // A take that ended by silence is still handed over.
    if (latest_) stop_stream(latest_);
    parts_.is_recording = true;
    parts_.frames.reset();
    sink_.show_listening(true);

    auto take = std::make_shared<Take>(takes_held_);
    take->input_filepath = input_filepath;
    take->output_filepath = output_filepath;
    auto capture = CaptureStream::start(audio_, take->input_filepath, parts_);
    if (!capture) {
        parts_.is_recording = false;
        sink_.show_listening(false);
        sink_.tell_recording_failure("The recording could not be started: " + capture.error());
        return;
    }
    take->capture = std::move(*capture);
    take->ended.reset(
        new QSocketNotifier(take->capture->recorder().ended_fd(), QSocketNotifier::Read));
    connect(take->ended.get(), &QSocketNotifier::activated, this,
            [this, weak = std::weak_ptr<Take>(take)] {
                if (const TakePtr t = weak.lock()) on_automatic_stop(t);
            });
    latest_ = take;
    QTimer::singleShot(POLL_MS, this, [this, take] { check_stream(take); });
}

void RecordingSession::stop_by_hand() {
    parts_.is_recording = false;
    sink_.show_listening(false);
}

bool RecordingSession::is_capture_open() const { return latest_ && !latest_->capture->is_closed(); }

void RecordingSession::check_stream(const TakePtr& take) {
    // A newer take owns the flag now; this one was closed when it started.
    if (!parts_.is_recording || take != latest_) {
        stop_stream(take);
        return;
    }
    QTimer::singleShot(POLL_MS, this, [this, take] { check_stream(take); });
}

void RecordingSession::stop_stream(const TakePtr& take) {
    print_stop_failure(take->capture->stop_and_close());
    if (!tell_take_file_failure(take)) {
        // Should the wake-up not have arrived yet, the take ended by silence
        // is still handed over: no callback can run any more to change that.
        on_automatic_stop(take);
    }
    release_take(take);
}

void RecordingSession::release_take(const TakePtr& take) {
    // A closed take keeps nothing open: its event descriptor and notifier go
    // now, not at the next start. A hand-over still due holds its own pointer.
    if (take == latest_) latest_.reset();
}

bool RecordingSession::tell_take_file_failure(const TakePtr& take) {
    const Status& saved = take->capture->file_closed();
    if (saved) return false;
    if (!take->file_failure_told) {
        // A take that could not be kept is never sent; the user learns of it
        // here, once, whichever stop closed it.
        take->file_failure_told = true;
        if (take == latest_ && !parts_.is_recording) sink_.show_listening(false);
        sink_.tell_recording_failure("The recording could not be saved: " + saved.error());
    }
    return true;
}

void RecordingSession::on_automatic_stop(const TakePtr& take) {
    const SpeechRecorder& recorder = take->capture->recorder();
    if (take->automatic_stop_seen || !recorder.ended_by_silence()) return;
    take->automatic_stop_seen = true;
    recorder.drain_ended();
    if (take->ended) take->ended->setEnabled(false);
    if (take == latest_ && !parts_.is_recording) sink_.show_listening(false);
    QTimer::singleShot(HAND_OVER_MS, this, [this, take] { stop_stream_and_hand_over(take); });
}

void RecordingSession::stop_stream_and_hand_over(const TakePtr& take) {
    print_stop_failure(take->capture->stop_and_close());
    const bool kept = !tell_take_file_failure(take) && take->capture->closed_intact();
    release_take(take);
    if (!kept) return;  // told above, or printed when it closed
    // Opened as it closed, before the next take could start: that take
    // replaces the file at this path, and the conversion sends what the
    // descriptor holds, never the path.
    sink_.hand_over(take->input_filepath, take->capture->recorder().take_recording(),
                    take->output_filepath);
}

}  // namespace batchtool
