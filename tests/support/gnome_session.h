#pragma once

#include <QProcess>
#include <memory>
#include <optional>
#include <string>

#include "support/desktop_session.h"

namespace batchtool::testing {

// A GNOME desktop of the test's own, as a person's session runs it: a
// private system bus and session bus, gnome-shell without a screen
// (headless, one virtual monitor), the XDG desktop portal with its GNOME
// back-end and the settings program that asks the user to confirm a
// shortcut (both started by the bus on first use), a native Wayland client
// holding the keyboard focus (wev), and a keyboard: mutter's remote desktop
// interface, whose one session stays open for the desktop's whole life
// (without a keyboard plugged in, no window gets the keyboard focus).
//
// The shell is ready once its start has finished (until then it ignores the
// shortcuts it is given); the overview it opens on start is then closed with
// Escape, as a person closes it. Everything lives in a fresh folder (home, configuration,
// data, runtime), so no shortcut saved by one test reaches another. Every
// wait is bounded; a part that does not come up throws std::runtime_error.
class GnomeSession final : public DesktopSession {
  public:
    // Why this machine cannot run such a desktop (a missing program or
    // service), or empty when it can.
    static std::string missing_parts();
    // Whether this release ships a GNOME with global shortcuts (48 and
    // later: Debian 13 on), which the tests' packages install.
    static bool expected_here();

    GnomeSession();
    ~GnomeSession() override;

    // Linux key codes, as a keyboard sends them; press(), release() and
    // tap() send them on the desktop's keyboard.
    static constexpr unsigned KEY_ESC = 1, KEY_A = 30, KEY_LEFTALT = 56, KEY_F9 = 67;

    // Whether the Wayland client holds the keyboard focus now.
    bool client_has_focus();
    // Whether a window of the settings program that asks for the user's
    // confirmation is open and holds the keyboard focus.
    bool question_has_focus();

  private:
    void stop();
    void start_buses();
    void start_shell();
    void start_keyboard();
    void close_overview();
    void key(unsigned code, bool pressed) override;
    std::optional<bool> overview_shown();
    QProcessEnvironment session_environment() const;

    std::string system_bus_address_;
    std::string keyboard_bus_;  // the connection that holds the keyboard's session
    std::string keyboard_session_;
    std::unique_ptr<QProcess> system_bus_, system_monitor_, shell_;
};

}  // namespace batchtool::testing
