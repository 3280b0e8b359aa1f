#pragma once

#include <sys/types.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace batchtool::testing {

// The key events in the output of `wev -f wl_keyboard`, as "press 75".
std::vector<std::string> wev_key_events(const std::string& log);
// The members of the GlobalShortcuts and host registry method calls in
// dbus-monitor's output, in order.
std::vector<std::string> monitored_calls(const std::string& log);

// Where the machine's D-Bus session services are described.
inline const char* const SESSION_SERVICES = "/usr/share/dbus-1/services/";
// Those of the `programs` (full paths) that cannot run here and of the
// session `services` that are not installed, as "missing: a b", or empty.
std::string missing_parts_of(std::initializer_list<const char*> programs,
                             std::span<const char* const> services);

// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Polls `done` until it holds; false after `limit`. Unlike QTest::qWaitFor it
// runs no events: what it waits for is other processes (files they write,
// names on their bus, lines on a child's pipe read with blocking calls), which
// need none of this process's events, and so the window's handlers never run
// inside a session's start or a key press it makes.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QThread::msleep(10);
    }
    return true;
}

// What the tests' own Wayland desktops have in common: a fresh folder
// (home, configuration, data, runtime) with the program installed in it as
// its package installs it, a private session bus whose process group holds
// the services it starts, a monitor of the portal's calls on that bus, and a
// native Wayland client (wev) whose key events are read back. Each desktop
// brings its compositor and its way of pressing keys.
class DesktopSession {
  public:
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& bus_address() const { return bus_address_; }
    const std::string& wayland_display() const { return display_name_; }

    // Presses (then releases, in reverse order) the keys, Linux key codes as
    // a keyboard sends them, each taken by the desktop before the next.
    void press(const std::vector<unsigned>& keys);
    void release(const std::vector<unsigned>& keys);
    void tap(const std::vector<unsigned>& keys) {
        press(keys);
        release(keys);
    }

    // Key events the Wayland client got, as "press 75" (its codes are the
    // keyboard's plus 8).
    std::vector<std::string> client_keys();

    // Calls of `member` on the portal's GlobalShortcuts or host registry
    // interface seen on the bus so far; all of them, in order.
    int portal_calls(const std::string& member);
    std::vector<std::string> portal_calls();

    // Stops the session bus, as a desktop too busy to answer: a program's
    // connection and calls on it wait until it is resumed.
    void pause_bus();
    void resume_bus();

  protected:
    // `name` begins each failure's message ("Wayland session").
    explicit DesktopSession(std::string name) : name_(std::move(name)) {}
    virtual ~DesktopSession() = default;

    [[noreturn]] void fail(const std::string& why) const;
    // Sends one key's press or release to the desktop.
    virtual void key(unsigned code, bool pressed) = 0;

    // Makes the session's folder from the mkdtemp() `pattern`, with the
    // sub-folders `subs`, and installs the program in it.
    void make_folder(const char* pattern, std::initializer_list<const char*> subs);
    // The machine's environment with the session's folders, display and bus
    // in place of the user's, without those of `removed` (and of the user's
    // own display and session manager).
    QProcessEnvironment folder_environment(std::initializer_list<const char*> removed) const;
    // Starts dbus-monitor on the session bus, writing what the `rules`
    // match to monitor.log, and waits until it watches.
    void start_monitor(const QStringList& rules);
    // Starts wev in `env`, writing to client.log, and waits until `has_focus`.
    void start_client(const QProcessEnvironment& env, const std::function<bool()>& has_focus);
    // Ends each running process: terminated, killed after `wait_ms`.
    static void end(std::initializer_list<QProcess*> processes, int wait_ms);
    // Ends the session bus with every service it started.
    void end_bus();

    std::filesystem::path dir_;
    std::string display_name_;
    std::string bus_address_;
    pid_t bus_pid_ = -1;  // leader of the session bus's process group (its services too)
    std::unique_ptr<QProcess> bus_process_, monitor_, client_;

  private:
    std::string name_;
};

}  // namespace batchtool::testing
