#include <QComboBox>
#include <QLineEdit>
#include <chrono>

#include "app/app.h"
#include "app/prompter.h"
#include "recording/hotkey.h"

namespace batchtool {

// ---- Hotkey ----------------------------------------------------------------

void App::start_hotkey_listener(const HotkeyRouteOptions& options) {
    // The route installs itself on its own thread, so a slow or missing X
    // display or desktop portal never holds up start-up. Without it the
    // program runs on, and the result line says why once.
    keyboard_hook_ = make_hotkey_route(
        [this](const std::string& name) { on_key_event(name); },
        [this](const std::string& text) { report_hotkey(QString::fromStdString(text)); }, options);

    // A desktop that registers the key takes it from every other program and
    // may ask the user to confirm each new one: it is told of a name the user
    // has chosen (a choice from the list, Enter, or leaving the field), never
    // of the text half typed ("ctrl+a" on the way to "ctrl+alt+r").
    connect(hotkey_combobox, &QComboBox::activated, this, &App::settle_hotkey);
    connect(hotkey_combobox->lineEdit(), &QLineEdit::editingFinished, this, &App::settle_hotkey);
    // Its reply to the start value comes after the start-up's own reports.
    settle_hotkey();
}

void App::report_hotkey(const QString& text) {
    poster_.post([this, text] {
        set_result(text);
        // The start-up's key load fetches both lists and reports them once
        // the store answers; what the hotkey said before that is said again
        // then, so that it stays readable.
        if (start_up_key_load_ != StartUpKeyLoad::done) held_hotkey_report_ = text;
    });
}

void App::settle_hotkey() {
    keyboard_hook_->hotkey_settled(selected_hotkey.utf8());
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
    poster_.post([this] { run_hotkey_toggle(); });
}

void App::run_hotkey_toggle() {
    // A box runs the event loop while it is open, and this toggle would run
    // inside it: a second question on top of the first, or a take started
    // behind a question and thrown away when it is answered. It waits, as
    // do later toggles behind it, so that they keep their order.
    if (boxes_->is_open() || held_hotkey_toggles_ > 0) {
        ++held_hotkey_toggles_;
        return;
    }
    if (hotkey_toggle_) {
        hotkey_toggle_();
    } else {
        toggle_recording();
    }
}

void App::run_held_hotkey_toggles() {
    // Posted when the last box closes: the work that opened it has returned.
    // A box opened since then posts this again when it closes.
    if (held_hotkey_toggles_ == 0 || boxes_->is_open()) return;
    --held_hotkey_toggles_;
    if (hotkey_toggle_) {
        hotkey_toggle_();
    } else {
        toggle_recording();
    }
    if (held_hotkey_toggles_ > 0 && !boxes_->is_open()) {
        poster_.post([this] { run_held_hotkey_toggles(); });
    }
}

}  // namespace batchtool
