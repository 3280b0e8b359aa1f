#include "app/conversion_window.h"

#include <QString>

#include "app/prompter.h"
#include "audio/playback.h"
#include "common/executor.h"
#include "service/request_host.h"

namespace batchtool {

std::string ConversionWindow::key_text() const { return parts_.window.key_text(); }
std::string ConversionWindow::voice_text() const { return parts_.window.voice_text(); }
std::string ConversionWindow::model_text() const { return parts_.window.model_text(); }
std::string ConversionWindow::output_filename_text() const {
    return parts_.window.output_filename_text();
}

void ConversionWindow::show_result(const std::string& text) { parts_.window.show_result(text); }

void ConversionWindow::show_error(const std::string& title, const std::string& text) {
    parts_.workers.post([&prompter = parts_.prompter, title = QString::fromStdString(title),
                         text = QString::fromStdString(text)] { prompter.error(title, text); });
}

void ConversionWindow::play_audio(const std::string& file_path) {
    if (const Status played = play_wav_file(parts_.audio, file_path); !played) {
        show_error("Error", "Failed to play audio: " + played.error());
    }
}

void ConversionWindow::update_log(const std::string& filename, const std::string& text) {
    parts_.window.update_log(filename, text);
}

}  // namespace batchtool
