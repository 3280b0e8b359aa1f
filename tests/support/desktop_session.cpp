/*
 * Carries out the steps shared by the tests' private Wayland desktops, from the folder and
 * environment to the ending of processes. Child programs write to log files in the session's
 * folder, and results are found by parsing a whole log again at each call. A derived desktop calls
 * make_folder first, since the other steps build paths under dir_. It sets display_name_ before it
 * builds an environment and bus_address_ before it starts the monitor.
 */
#include "support/desktop_session.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hotkey/portal_shortcut.h"

namespace batchtool::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string missing_parts_of(std::initializer_list<const char*> programs,
                             std::span<const char* const> services) {
    // Each entry brings its own leading space, so two absent programs read "missing: /usr/bin/wev
    // /usr/bin/stdbuf".
    std::string missing;
    for (const char* path : programs) {
        if (::access(path, X_OK) != 0) missing += std::string(" ") + path;
    }
    for (const char* name : services) {
        if (!fs::exists(std::string(SESSION_SERVICES) + name + ".service"))
            missing += std::string(" ") + name;
    }
    return missing.empty() ? std::string() : "missing:" + missing;
}

void DesktopSession::fail(const std::string& why) const {
    throw std::runtime_error(name_ + ": " + why);
}

void DesktopSession::make_folder(const char* pattern, std::initializer_list<const char*> subs) {
    std::string dir(pattern);
    if (::mkdtemp(dir.data()) == nullptr) fail("no folder");
    // Set only after success: until then dir_ is empty, which tells later cleanup that there is no
    // folder.
    dir_ = dir;
    // `subs` must include "data/applications" and "bin": the copy and the link below do not create
    // their parent folders.
    for (const char* sub : subs) {
        fs::create_directories(dir_ / sub);
    }
    // The program installed as its package installs it: the portal takes an
    // application id only from a desktop file whose program it finds.
    const std::string desktop_file = std::string(PORTAL_APP_ID) + ".desktop";
    fs::copy_file(fs::path(BATCHTOOL_SOURCE_DIR) / "packaging" / desktop_file,
                  dir_ / "data" / "applications" / desktop_file);
    // The session's PATH begins with this bin folder, so BatchGen resolves to the link, which
    // merely runs true.
    fs::create_symlink("/bin/true", dir_ / "bin" / "BatchGen");
    fs::create_directory(dir_ / "xdg");
    // The XDG rules ask for a runtime folder that only its owner can enter, mode 0700.
    fs::permissions(dir_ / "xdg", fs::perms::owner_all);
}

QProcessEnvironment DesktopSession::folder_environment(
    std::initializer_list<const char*> removed) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Left in place, these could lead a program to the user's own desktop; libwayland, for one,
    // prefers WAYLAND_SOCKET to WAYLAND_DISPLAY.
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET", "SESSION_MANAGER"}) {
        env.remove(QString::fromUtf8(name));
    }
    for (const char* name : removed) env.remove(QString::fromUtf8(name));
    auto set = [&](const char* name, const std::string& value) {
        env.insert(QString::fromUtf8(name), QString::fromStdString(value));
    };
    set("HOME", (dir_ / "home").string());
    set("PATH", (dir_ / "bin").string() + ":" + env.value(QStringLiteral("PATH")).toStdString());
    set("XDG_CONFIG_HOME", (dir_ / "config").string());
    set("XDG_DATA_HOME", (dir_ / "data").string());
    set("XDG_CACHE_HOME", (dir_ / "cache").string());
    set("XDG_RUNTIME_DIR", (dir_ / "xdg").string());
    set("WAYLAND_DISPLAY", display_name_);
    set("XDG_SESSION_TYPE", "wayland");
    // Still empty while the session bus itself is being started, since that start is what yields
    // the address.
    if (!bus_address_.empty()) set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    return env;
}

void DesktopSession::start_monitor(const QStringList& rules) {
    monitor_ = std::make_unique<QProcess>();
    // A file, unlike a pipe, needs no draining by this process, which runs no events while it
    // waits.
    monitor_->setStandardOutputFile(QString::fromStdString((dir_ / "monitor.log").string()));
    monitor_->setProcessChannelMode(QProcess::MergedChannels);
    monitor_->start(
        QStringLiteral("dbus-monitor"),
        QStringList{QStringLiteral("--address"), QString::fromStdString(bus_address_)} + rules);
    if (!monitor_->waitForStarted(10000)) fail("dbus-monitor did not start");
    // It reports its own arrival first.
    if (!wait_for([&] { return !read_text(dir_ / "monitor.log").empty(); }, 20s)) {
        fail("dbus-monitor never watched");
    }
}

void DesktopSession::start_client(const QProcessEnvironment& env,
                                  const std::function<bool()>& has_focus) {
    client_ = std::make_unique<QProcess>();
    client_->setProcessEnvironment(env);
    client_->setProcessChannelMode(QProcess::MergedChannels);
    client_->setStandardOutputFile(QString::fromStdString((dir_ / "client.log").string()));
    // Output to a file is normally buffered in blocks. stdbuf -oL has wev write out each line, so
    // that polling sees a key event soon after it happens.
    client_->start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("wev"),
                                              QStringLiteral("-f"), QStringLiteral("wl_keyboard")});
    if (!client_->waitForStarted(10000)) fail("wev did not start");
    if (!wait_for(has_focus, 20s)) {
        fail("wev never got the keyboard focus:\n" + read_text(dir_ / "client.log"));
    }
}

void DesktopSession::press(const std::vector<unsigned>& keys) {
    for (const unsigned code : keys) key(code, true);
}

// Keys listed first stay held longest: {29, 56, 37} goes down in that order and comes up as 37,
// 56, 29.
void DesktopSession::release(const std::vector<unsigned>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
}

std::vector<std::string> DesktopSession::client_keys() {
    return wev_key_events(read_text(dir_ / "client.log"));
}

std::vector<std::string> wev_key_events(const std::string& text) {
    static const std::regex key_line(R"(key: serial: (\d+); time: -?\d+; key: (\d+); state: (\d))");
    std::vector<std::string> keys;
    // wev prints each event once per keyboard object it holds: one per serial.
    // It prints the event's 32-bit time as a signed number, which turns
    // negative once the compositor's clock has passed 2^31 ms.
    std::string last_serial;
    std::istringstream log(text);
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        // If "key: serial: 41; time: 900; key: 75; state: 1" appears twice in a row, the first
        // gives "press 75" and the second is dropped for its repeated serial 41.
        if (std::regex_search(line, m, key_line) && m[1].str() != last_serial) {
            last_serial = m[1].str();
            keys.push_back((m[3] == "1" ? "press " : "release ") + m[2].str());
        }
    }
    return keys;
}

std::vector<std::string> DesktopSession::portal_calls() {
    return monitored_calls(read_text(dir_ / "monitor.log"));
}

std::vector<std::string> monitored_calls(const std::string& text) {
    // The member must end the line. Text ending in
    // "interface=org.freedesktop.portal.GlobalShortcuts; member=BindShortcuts" yields
    // "BindShortcuts"; the interface, in the first group, is not kept.
    static const std::regex call_line(R"(^method call .* interface=org\.freedesktop\.)"
                                      R"((portal\.GlobalShortcuts|host\.portal\.Registry); )"
                                      R"(member=(\w+)$)");
    std::vector<std::string> calls;
    std::istringstream log(text);
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (std::regex_search(line, m, call_line)) calls.push_back(m[2].str());
    }
    return calls;
}

// The log is not cleared between calls, so this counts from the monitor's start. To count the
// calls of one action, compare the numbers before and after it.
int DesktopSession::portal_calls(const std::string& member) {
    const std::vector<std::string> calls = portal_calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), member));
}

void DesktopSession::end(std::initializer_list<QProcess*> processes, int wait_ms) {
    for (auto* process : processes) {
        // Null is accepted, so a session whose start broke off can pass processes it never made.
        if (process == nullptr || process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(wait_ms)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

void DesktopSession::pause_bus() {
    // The check on the number matters: it starts at -1, and kill(-1, ...) would signal every
    // process the user may signal.
    if (bus_pid_ <= 0 || ::kill(bus_pid_, SIGSTOP) != 0) fail("the bus cannot be paused");
}

void DesktopSession::resume_bus() {
    if (bus_pid_ <= 0 || ::kill(bus_pid_, SIGCONT) != 0) fail("the bus cannot be resumed");
}

void DesktopSession::end_bus() {
    if (bus_pid_ <= 0) return;
    // A paused bus would take its SIGTERM only once resumed.
    ::kill(bus_pid_, SIGCONT);
    // The bus and the services it started, which may outlive it otherwise.
    ::kill(-bus_pid_, SIGTERM);
    if (!bus_process_->waitForFinished(5000)) {
        ::kill(-bus_pid_, SIGKILL);
        bus_process_->waitForFinished(5000);
    }
    // The waits above cover only the bus. Its services get this short time to end by themselves
    // before SIGKILL takes what is left of the group.
    std::this_thread::sleep_for(100ms);
    ::kill(-bus_pid_, SIGKILL);
    // Makes a second call return at once; the system may give the old number to another process.
    bus_pid_ = -1;
}

}  // namespace batchtool::testing
