#include "app/app.h"

namespace batchtool {

// ---- Playback and conversion -----------------------------------------------

void App::play_audio(const std::string& /*file_path*/) {}

void App::play_audio_from_file(const std::string& file_path) {
    play_audio(file_path);
}

void App::send_audio(const std::string& /*input_filepath*/, const std::string& /*output_filepath*/,
                     bool /*regenerate*/) {}

}  // namespace batchtool
