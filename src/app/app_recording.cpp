#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "app/app.h"
#include "app/prompter.h"
#include "common/text.h"
#include "recording/capture_stream.h"
#include "recording/recording_target.h"

namespace batchtool {
namespace {

constexpr int POLL_MS = 100;
constexpr int HAND_OVER_MS = 100;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

const QString START_LISTENING = QStringLiteral("Start Listening");
const QString STOP_LISTENING = QStringLiteral("Stop Listening");

}  // namespace

// ---- Recording -------------------------------------------------------------

struct App::RecordingTake {
    explicit RecordingTake(int& held) : held(held) { ++held; }
    ~RecordingTake() { --held; }
    RecordingTake(const RecordingTake&) = delete;
    RecordingTake& operator=(const RecordingTake&) = delete;

    int& held;  // the App's count of takes alive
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

void App::toggle_recording() {
    if (!is_sts_model(language_model.utf8())) {
        prompter_->warning(QStringLiteral("Warning"),
                           QStringLiteral("Please select a language model that contains 'sts' "
                                          "before recording audio."));
        return;
    }
    if (is_recording) {
        // Stop by hand: the next poll closes the stream; nothing is sent.
        is_recording = false;
        toggle_button->setText(START_LISTENING);
        return;
    }
    if (!check_existing_filename()) return;
    // The previous take's stream may still be open in the moment before its
    // poll: it is closed here, so two callbacks never share the held frames.
    // A take that ended by silence is still handed over.
    if (recording_) stop_stream(recording_);
    is_recording = true;
    silence_buffer.reset();
    toggle_button->setText(STOP_LISTENING);
    record_audio();
}

bool App::check_existing_filename() {
    const auto target = plan_recording_target(voice_type.utf8(), output_path.utf8(),
                                              output_filename.utf8(), clock_());
    if (!target) {
        prompter_->error(QStringLiteral("Error"), q(target.error().message));
        return false;
    }
    if (const Status made = make_recording_folders(*target); !made) {
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The recording folders could not be created: ") +
                             q(made.error()));
        return false;
    }
    std::error_code ec;
    if (std::filesystem::exists(target->output_filepath, ec)) {
        const QString question =
            QStringLiteral("A file named '%1' already exists in the '%2' folder. Do you want to "
                           "overwrite it?")
                .arg(q(target->output_filepath.filename().string()), q(target->voice_name));
        if (!prompter_->ask_ok_cancel(QStringLiteral("Warning"), question)) return false;
    }
    output_filepath.set(target->output_filepath.string());
    input_filepath.set(target->input_filepath.string());
    return true;
}

void App::record_audio() {
    auto take = std::make_shared<RecordingTake>(takes_held_);
    take->input_filepath = input_filepath.get();
    take->output_filepath = output_filepath.get();
    auto capture = CaptureStream::start(*p, take->input_filepath,
                                        {*vad, silence_buffer, is_recording});
    if (!capture) {
        is_recording = false;
        toggle_button->setText(START_LISTENING);
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The recording could not be started: ") +
                             q(capture.error()));
        return;
    }
    take->capture = std::move(*capture);
    take->ended.reset(new QSocketNotifier(take->capture->recorder().ended_fd(),
                                          QSocketNotifier::Read));
    connect(take->ended.get(), &QSocketNotifier::activated, this,
            [this, weak = std::weak_ptr<RecordingTake>(take)] {
                if (const TakePtr t = weak.lock()) on_automatic_stop(t);
            });
    recording_ = take;
    QTimer::singleShot(POLL_MS, this, [this, take] { check_stream(take); });
}

bool App::is_capture_open() const {
    return recording_ && !recording_->capture->is_closed();
}

void App::check_stream(const TakePtr& take) {
    // A newer take owns the flag now; this one was closed when it started.
    if (!is_recording || take != recording_) {
        stop_stream(take);
        return;
    }
    QTimer::singleShot(POLL_MS, this, [this, take] { check_stream(take); });
}

void App::stop_stream(const TakePtr& take) {
    if (const Status stopped = take->capture->stop_and_close(); !stopped) {
        std::printf("Error stopping stream: %s\n", stopped.error().c_str());
        std::fflush(stdout);
    }
    if (!tell_take_file_failure(take)) {
        // Should the wake-up not have arrived yet, the take ended by silence
        // is still handed over: no callback can run any more to change that.
        on_automatic_stop(take);
    }
    release_take(take);
}

void App::release_take(const TakePtr& take) {
    // A closed take keeps nothing open: its event descriptor and notifier go
    // now, not at the next start. A hand-over still due holds its own pointer.
    if (take == recording_) recording_.reset();
}

bool App::tell_take_file_failure(const TakePtr& take) {
    const Status& saved = take->capture->file_closed();
    if (saved) return false;
    if (!take->file_failure_told) {
        // A take that could not be kept is never sent; the user learns of it
        // here, once, whichever stop closed it.
        take->file_failure_told = true;
        if (take == recording_ && !is_recording) toggle_button->setText(START_LISTENING);
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The recording could not be saved: ") + q(saved.error()));
    }
    return true;
}

void App::on_automatic_stop(const TakePtr& take) {
    const SpeechRecorder& recorder = take->capture->recorder();
    if (take->automatic_stop_seen || !recorder.ended_by_silence()) return;
    take->automatic_stop_seen = true;
    recorder.drain_ended();
    if (take->ended) take->ended->setEnabled(false);
    if (take == recording_ && !is_recording) toggle_button->setText(START_LISTENING);
    QTimer::singleShot(HAND_OVER_MS, this, [this, take] { stop_stream_and_send_audio(take); });
}

void App::stop_stream_and_send_audio(const TakePtr& take) {
    if (const Status stopped = take->capture->stop_and_close(); !stopped) {
        std::printf("Error stopping stream: %s\n", stopped.error().c_str());
        std::fflush(stdout);
    }
    const bool kept = !tell_take_file_failure(take) && take->capture->closed_intact();
    release_take(take);
    if (!kept) return;  // told above, or printed when it closed
    // Opened here, before the next take can start: that take replaces the file
    // at this path, and the conversion sends what it holds, never the path.
    auto recording = std::make_shared<Result<UniqueFd>>(open_recording(take->input_filepath));
    // The take's own paths: a start in the meantime has planned new ones.
    start_worker([this, recording, input = take->input_filepath, output = take->output_filepath] {
        batchtool::send_audio(*this, input, std::move(*recording), output, false);
    });
}

void App::end_recording() {
    // Only the latest take can be open: every start closes the one before.
    if (recording_) (void)recording_->capture->stop_and_close();
}

}  // namespace batchtool
