#pragma once

#include <QProcess>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop_session.h"

namespace batchtool::testing {

// A Wayland desktop of the test's own, as Plasma runs it: a private D-Bus
// session bus, KWin (with Xwayland) on a virtual screen, the XDG desktop
// portal with its KDE back-end (started by the bus on first use), a native
// Wayland client holding the keyboard focus (wev), and a test program that
// presses keys as a keyboard would, through KWin's fake-input protocol.
//
// Everything lives in a fresh folder (home, configuration, data, runtime),
// so no shortcut saved by one test reaches another. Every wait is bounded;
// a part that does not come up throws std::runtime_error.
class WaylandSession final : public DesktopSession {
  public:
    struct Options {
        bool compositor = true;  // false: only the bus
        bool portal = true;      // false: the bus cannot start a portal
    };

    // Why this machine cannot run such a desktop (a missing program), or
    // empty when it can.
    static std::string missing_parts();

    explicit WaylandSession(Options options);
    WaylandSession() : WaylandSession(Options{}) {}
    ~WaylandSession() override;

    // Linux key codes, as a keyboard sends them; press(), release() and
    // tap() send them through the compositor.
    static constexpr unsigned KEY_F8 = 66, KEY_F9 = 67, KEY_UP = 103, KEY_LEFTCTRL = 29,
                              KEY_LEFTALT = 56, KEY_R = 19;

    // The shortcut ids those calls carried, each once, in the order first seen.
    std::vector<std::string> shortcut_ids_asked();
    // The program's sessions as the bus carried their steps, in order:
    // "CreateSession", "Close", and "Close answered" where the portal's
    // answer to that Close went back.
    std::vector<std::string> session_steps();

    // Whether the portal keeps a registry of application ids.
    bool portal_has_registry();
    // The names the desktop keeps shortcuts under (KWin's shortcut
    // components, as D-Bus path elements: "local_veltaris_BatchTool").
    std::vector<std::string> shortcut_owners();

    // The major version of the KWin running (5 or 6).
    int kwin_version() const { return kwin_version_; }
    // Whether this desktop binds a shortcut from the session's creation, as
    // KWin 5.27 with the portal of its release does; later ones bind it in
    // BindShortcuts.
    bool binds_with_the_session() const { return kwin_version_ == 5; }

    // Ends the portal's process, as a crash would.
    void kill_portal();

  private:
    void stop();
    void start_bus(bool portal);
    void start_compositor();
    void start_keys();
    void write_desktop_files();
    void key(unsigned code, bool pressed) override;
    QProcessEnvironment session_environment() const;

    int kwin_version_ = 0;
    std::unique_ptr<QProcess> kwin_, keys_;
};

}  // namespace batchtool::testing
