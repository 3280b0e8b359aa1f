#include "app/app.h"
#include "app/conversion_window.h"
#include "recording/conversion.h"

namespace batchtool {

// ---- Playback and conversion -----------------------------------------------

void App::play_audio_from_file(const std::string& file_path) {
    conversion_window_->play_audio(file_path);
}

void App::send_audio(const std::string& input_filepath, const std::string& output_filepath,
                     bool regenerate) {
    conversions_->run(input_filepath, output_filepath, regenerate);
}

}  // namespace batchtool
