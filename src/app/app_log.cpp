#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <filesystem>

#include "app/app.h"
#include "app/prompter.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// Runs `action` after a left-button double-click on the list's rows, once the
// list has made the row under the pointer the selected one, and after Enter or
// Return on the list, so keyboard users reach the same action the same way.
class LogActivation final : public QObject {
public:
    LogActivation(QListWidget* list, std::function<void()> action)
        : QObject(list), list_(list), viewport_(list->viewport()), action_(std::move(action)) {
        list->installEventFilter(this);
        viewport_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport kept at the start: while the list is being
        // destroyed its viewport's events still arrive here, and the list can
        // no longer be asked for it.
        if (watched == viewport_ && event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Queued: the list handles the click first, and the question box
            // does not open inside the list's own event handling.
            QMetaObject::invokeMethod(this, action_, Qt::QueuedConnection);
        } else if (watched == list_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Queued as the double-click is: the question never opens
                // inside this filter, in the middle of the key's delivery.
                QMetaObject::invokeMethod(this, action_, Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }

private:
    QListWidget* list_;
    QWidget* viewport_;
    std::function<void()> action_;
};

std::string joined(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

}  // namespace

// ---- Playback and regeneration from the output log --------------------------

void App::bind_log_activation() {
    new LogActivation(log_listbox, [this] { on_log_double_click(); });
}

void App::on_log_double_click() {
    const QList<QListWidgetItem*> selected = log_listbox->selectedItems();
    if (selected.isEmpty()) return;
    const std::string filename = log_row_filename(selected.front()->text().toStdString());
    const std::string played = joined(output_path.utf8(), filename);
    start_worker([this, played] { play_audio_from_file(played); });
    if (!prompter_->ask_yes_no(
            QStringLiteral("Regenerate"),
            QStringLiteral("Do you want to regenerate and overwrite %1?").arg(QString::fromStdString(filename)))) {
        return;
    }
    start_worker([this, filename] { regenerate_audio(filename); });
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
        poster_.post_and_wait([this, filename] { return log.text_for(filename); });
    if (!text) {
        show_error("Error", "No method of regeneration found for " + filename + ".");
        return;
    }
    const auto generated = generate_audio_from_row(*this, without_wav_ending(filename), *text, folder);
    if (!generated) {
        // No folder to write into (none selected, or it cannot be created):
        // said on the result line, so a "Yes" never ends in silence.
        show_result("Error regenerating " + filename + ": " + generated.error().description);
    }
}

}  // namespace batchtool
