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

void App::settle_hotkey() {
    hotkey_route_->hotkey_settled(selected_hotkey.utf8());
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
    // but not the handling of further keys. A box runs the event loop while it
    // is open, and the toggle would run inside it: a second question on top
    // of the first, or a take started behind a question and thrown away when
    // it is answered. So it waits until every box has closed.
    workers_.post([this] { prompter_->run_when_closed(hotkey_toggle_); });
}

}  // namespace batchtool
