/*
 * Connects text-to-speech work to the window by forwarding each call to an object held in
 * `parts_`. Field reads and the key save are direct calls on the caller's thread, while warnings,
 * the file dialog and progress changes are posted through `workers`. Only the file dialog makes
 * the caller wait. The objects are held by reference, so they must outlive this one and its posted
 * work.
 */
#include "app/tts_window.h"

#include <QLabel>
#include <QProgressBar>

#include "app/field.h"
#include "app/progress_bar.h"
#include "app/prompter.h"
#include "common/executor.h"
#include "service/request_host.h"

namespace batchtool {

std::string TtsWindow::key_text() const { return parts_.window.key_text(); }
std::string TtsWindow::voice_text() const { return parts_.window.voice_text(); }
std::string TtsWindow::model_text() const { return parts_.window.model_text(); }
std::string TtsWindow::output_path_text() const { return parts_.output_path.utf8(); }
std::string TtsWindow::output_filename_text() const { return parts_.window.output_filename_text(); }
std::string TtsWindow::input_text() const { return parts_.text.utf8(); }

void TtsWindow::show_result(const std::string& text) { parts_.window.show_result(text); }

void TtsWindow::update_log(const std::string& filename, const std::string& text) {
    parts_.window.update_log(filename, text);
}

void TtsWindow::show_warning(const std::string& title, const std::string& text) {
    // The strings are copied into the closure because the caller's may be gone when it runs.
    parts_.workers.post([&prompter = parts_.prompter, title = QString::fromStdString(title),
                         text = QString::fromStdString(text)] { prompter.warning(title, text); });
}

// An empty callback would throw `std::bad_function_call`.
Status TtsWindow::save_api_key(const std::string& key) { return parts_.save_api_key(key); }

std::optional<std::string> TtsWindow::choose_csv_file() {
    const QString chosen = parts_.workers.post_and_wait(
        [&prompter = parts_.prompter] { return prompter.choose_open_file(CSV_FILTER); });
    // An empty path becomes `nullopt`, so callers never receive an empty file name.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

void TtsWindow::set_progress_maximum(std::int64_t total) {
    parts_.workers.post([&bar = parts_.progress_bar, total] { show_batch_maximum(bar, total); });
}

void TtsWindow::update_progress(std::int64_t processed, std::int64_t total) {
    // Captures the widgets, not `this`, and copies both counts as they stand now.
    parts_.workers.post([&bar = parts_.progress_bar, &label = parts_.progress_label, processed,
                         total] { show_batch_progress(bar, label, processed, total); });
}

}  // namespace batchtool
