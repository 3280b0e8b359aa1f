#include <QPushButton>
#include <filesystem>

#include "app/app.h"
#include "app/prompter.h"
#include "common/text.h"
#include "recording/conversion.h"
#include "recording/recording_session.h"
#include "recording/recording_target.h"

namespace batchtool {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---- Recording -------------------------------------------------------------

void App::toggle_recording() {
    if (!is_sts_model(language_model.utf8())) {
        prompter_->warning(QStringLiteral("Warning"),
                           QStringLiteral("Please select a language model that contains 'sts' "
                                          "before recording audio."));
        return;
    }
    if (recording_session_->is_listening()) {
        recording_session_->stop_by_hand();
        return;
    }
    if (!check_existing_filename()) return;
    record_audio();
}

bool App::check_existing_filename() {
    const auto target = plan_recording_target(voice_type.utf8(), output_path.utf8(),
                                              output_filename.utf8(), clock_());
    if (!target) {
        prompter_->error(QStringLiteral("Error"), q(target.error().message));
        return false;
    }
    // The folders are made before the overwrite question, so they stay behind even when the user
    // answers Cancel.
    if (const Status made = make_recording_folders(*target); !made) {
        prompter_->error(
            QStringLiteral("Error"),
            QStringLiteral("The recording folders could not be created: ") + q(made.error()));
        return false;
    }
    // With an error_code, exists() returns false on a failed lookup instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(target->output_filepath, ec)) {
        const QString question =
            QStringLiteral(
                "A file named '%1' already exists in the '%2' folder. Do you want to "
                "overwrite it?")
                .arg(q(target->output_filepath.filename().string()), q(target->voice_name));
        if (!prompter_->ask_ok_cancel(QStringLiteral("Warning"), question)) return false;
    }
    // Stored only once every check and question has passed; a refusal leaves the previous paths as
    // they were.
    output_filepath.set(target->output_filepath.string());
    input_filepath.set(target->input_filepath.string());
    return true;
}

void App::record_audio() { recording_session_->start(input_filepath.get(), output_filepath.get()); }

bool App::is_capture_open() const { return recording_session_->is_capture_open(); }

void App::show_listening(bool listening) {
    toggle_button->setText(listening ? QStringLiteral("Stop Listening")
                                     : QStringLiteral("Start Listening"));
}

void App::tell_recording_failure(const std::string& text) {
    prompter_->error(QStringLiteral("Error"), q(text));
}

void App::hand_over(const std::string& input_filepath, Result<UniqueFd> recording,
                    const std::string& output_filepath) {
    // A thread that could not be had is told on the result line.
    if (const Status started =
            conversions_->start(input_filepath, std::move(recording), output_filepath);
        !started) {
        set_result(QStringLiteral("Error: ") + q(started.error()));
    }
}

}  // namespace batchtool
