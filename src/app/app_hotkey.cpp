#include <QComboBox>
#include <QLineEdit>
#include <chrono>

#include "app/app.h"
#include "app/prompter.h"
#include "hotkey/hotkey.h"

namespace batchtool {

// ---- Hotkey ----------------------------------------------------------------

void App::start_hotkey_listener(const HotkeyRouteOptions& options) {
    // The route installs itself on its own thread, so a slow or missing X
    // display or desktop portal never holds up start-up. Without it the
    // program runs on, and the result line says why once.
    hotkey_route_ = make_hotkey_route(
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
    workers_.post([this, text] {
        set_result(text);
        // The desktop's answer may come before the store's or the service's:
        // said before the start-up's lists have shown, it is said again
        // after them, so that it stays readable.
        if (!start_up_lists_shown_) held_hotkey_report_ = text;
    });
}

void App::settle_hotkey() { hotkey_route_->hotkey_settled(selected_hotkey.utf8()); }

void App::on_key_event(const std::string& name) {
    // Whole texts, exactly as they are: case and blanks count.
    if (name == selected_hotkey.utf8()) toggle_recording_hotkey();
}

void App::toggle_recording_hotkey() {
    // A steady clock: setting the wall clock back must not silence the key
    // for as long as it was set back.
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (!accept_hotkey_event(last_hotkey_time_, now)) return;
    // A box is a question the user answers first. A press made while one is
    // open is dropped: run inside the box's event loop it would open a
    // second question on top of the first, or start a take behind it; kept
    // for later, presses the user made at a question would start and stop
    // takes by themselves once it is answered. It is judged as it comes, so
    // that a press just before the box's OK is not taken for one after it,
    // and again on the UI thread, for a box that opened meanwhile.
    if (prompter_->is_open()) return;
    // Posted, never waited for: the UI thread's work does not hold up the
    // handling of further keys.
    workers_.post([this] { (void)prompter_->run_unless_open(hotkey_toggle_); });
}

}  // namespace batchtool
