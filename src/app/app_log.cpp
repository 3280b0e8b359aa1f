#include <QListWidget>
#include <filesystem>

#include "app/app.h"
#include "app/conversion_window.h"
#include "app/prompter.h"
#include "app/tts_window.h"
#include "tts/generation.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

}  // namespace

// ---- Playback and regeneration from the output log --------------------------

void App::on_log_double_click() {
    const QList<QListWidgetItem*> selected = log_listbox->selectedItems();
    if (selected.isEmpty()) return;
    const std::string filename = log_row_filename(selected.front()->text().toStdString());
    const std::string played = joined(output_path.utf8(), filename);
    start_worker("play", [this, played] { play_audio_from_file(played); });
    if (!prompter_->ask_yes_no(QStringLiteral("Regenerate"),
                               QStringLiteral("Do you want to regenerate and overwrite %1?")
                                   .arg(QString::fromStdString(filename)))) {
        return;
    }
    start_worker("regenerate", [this, filename] { regenerate_audio(filename); });
}

void App::regenerate_audio(const std::string& filename) {
    const std::string folder = output_path.utf8();
    const std::string recording = joined(joined(folder, "STS_Inputs"), filename);
    std::error_code ec;
    if (fs::exists(recording, ec)) {
        send_audio(recording, joined(folder, filename), true);
        return;
    }
    // The log belongs to the UI thread; the lookup runs there.
    const std::optional<std::string> text =
        workers_.post_and_wait([this, filename] { return log.text_for(filename); });
    if (!text) {
        conversion_window_->show_error("Error",
                                       "No method of regeneration found for " + filename + ".");
        return;
    }
    const auto generated =
        generate_audio_from_row(RowParts{*service_, voices_map, *tts_window_}, *tts_window_,
                                without_wav_ending(filename), *text, folder);
    if (!generated) {
        // No folder to write into (none selected, or it cannot be created):
        // said on the result line, so a "Yes" never ends in silence.
        show_result("Error regenerating " + filename + ": " + generated.error().description);
    }
}

}  // namespace batchtool
