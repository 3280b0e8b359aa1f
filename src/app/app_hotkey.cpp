#include <chrono>

#include "app/app.h"
#include "recording/hotkey.h"

namespace batchtool {

// ---- Hotkey ----------------------------------------------------------------

void App::start_hotkey_listener() {
    // The hook installs itself on its own thread, so a slow or missing X
    // display never holds up start-up. Without it the program runs on, and
    // the result line says why once.
    keyboard_hook_ = std::make_unique<KeyboardHook>(
        [this](const std::string& name) { on_key_event(name); },
        [this](const std::string& reason) {
            set_result(QStringLiteral("Hotkey unavailable: ") + QString::fromStdString(reason));
        });
}

void App::on_key_event(const std::string& name) {
    // Whole texts, exactly as they are: case and blanks count.
    if (name == selected_hotkey.utf8()) toggle_recording_hotkey();
}

void App::toggle_recording_hotkey() {
    // A steady clock: setting the wall clock back must not silence the key
    // for as long as it was set back.
    const double now = std::chrono::duration<double>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (!accept_hotkey_event(last_hotkey_time, now)) return;
    // Posted, never waited for: a box open on the UI thread delays the toggle
    // but not the handling of further keys.
    poster_.post([this] {
        if (hotkey_toggle_) {
            hotkey_toggle_();
        } else {
            toggle_recording();
        }
    });
}

}  // namespace batchtool
