#include "app/app.h"
#include "app/prompter.h"
#include "audio/audio_system.h"
#include "audio/playback.h"
#include "recording/conversion.h"

namespace batchtool {

// ---- Playback and conversion -----------------------------------------------

void App::play_audio(const std::string& file_path) {
    if (const Status played = play_wav_file(*p, file_path); !played) {
        show_error("Error", "Failed to play audio: " + played.error());
    }
}

void App::play_audio_from_file(const std::string& file_path) { play_audio(file_path); }

void App::send_audio(const std::string& input_filepath, const std::string& output_filepath,
                     bool regenerate) {
    batchtool::send_audio(*this, input_filepath, output_filepath, regenerate);
}

void App::show_error(const std::string& title, const std::string& text) {
    workers_.post([this, title = QString::fromStdString(title),
                   text = QString::fromStdString(text)] { prompter_->error(title, text); });
}

}  // namespace batchtool
