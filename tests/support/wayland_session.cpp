#include "support/wayland_session.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hotkey/portal_shortcut.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const batchtool_fake_keys;
}  // namespace built_program

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const SERVICES = "/usr/share/dbus-1/services/";
const char* const KWIN = "/usr/bin/kwin_wayland";
const char* const PORTAL_NAMES[] = {"org.freedesktop.portal.Desktop",
                                    "org.freedesktop.impl.portal.desktop.kde",
                                    "org.freedesktop.impl.portal.PermissionStore"};
constexpr auto LIMIT = 20s;
std::atomic<int> sessions{0};

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("Wayland session: " + why);
}

// Polls `done` until it holds; false after `limit`.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = LIMIT) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QThread::msleep(10);
    }
    return true;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Exec line of a D-Bus service file installed on this machine.
std::string service_exec(const std::string& name) {
    std::istringstream file(read_file(std::string(SERVICES) + name + ".service"));
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    fail("no service file for " + name);
}

// "kwin 5.27.5", "kwin_wayland 6.3.6": the major version.
int kwin_major_version(const std::string& program) {
    QProcess kwin;
    kwin.start(QString::fromStdString(program), {QStringLiteral("--version")});
    if (!kwin.waitForFinished(10000)) fail("kwin_wayland --version gave no answer");
    const std::string out = kwin.readAllStandardOutput().toStdString();
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"((\d+)\.\d+)"))) fail("no KWin version in: " + out);
    return std::stoi(m[1].str());
}

QDBusConnection helper_bus(const std::string& address, const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

}  // namespace

std::string WaylandSession::missing_parts() {
    std::string missing;
    for (const char* path : {KWIN, "/usr/bin/wev", "/usr/bin/stdbuf", "/usr/bin/dbus-daemon",
                             "/usr/bin/dbus-monitor", "/usr/bin/Xwayland"}) {
        if (::access(path, X_OK) != 0) missing += std::string(" ") + path;
    }
    for (const char* name : PORTAL_NAMES) {
        if (!fs::exists(std::string(SERVICES) + name + ".service")) missing += std::string(" ") + name;
    }
    return missing.empty() ? std::string() : "missing:" + missing;
}

WaylandSession::WaylandSession(Options options) {
    char dir[] = "/tmp/bt-wl.XXXXXX";
    if (::mkdtemp(dir) == nullptr) fail("no folder");
    dir_ = dir;
    display_name_ = "wl-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    for (const char* sub : {"home", "config", "data/applications", "cache", "services", "bin"}) {
        fs::create_directories(dir_ / sub);
    }
    // The program installed as its package installs it: the portal takes an
    // application id only from a desktop file whose program it finds.
    const std::string desktop_file = std::string(PORTAL_APP_ID) + ".desktop";
    fs::copy_file(fs::path(BATCHTOOL_SOURCE_DIR) / "packaging" / desktop_file,
                  dir_ / "data" / "applications" / desktop_file);
    fs::create_symlink("/bin/true", dir_ / "bin" / "BatchGen");
    fs::create_directory(dir_ / "xdg");
    fs::permissions(dir_ / "xdg", fs::perms::owner_all);
    try {
        // Debian's kwin_wayland carries a file capability that this
        // machine's kernel refuses to grant; a copy has none. KWin checks
        // its own file name, so the copy keeps it.
        fs::copy_file(KWIN, dir_ / "bin" / "kwin_wayland");
        kwin_version_ = kwin_major_version((dir_ / "bin" / "kwin_wayland").string());
        start_bus(options.portal);
        if (options.compositor) {
            start_compositor();
            start_client();
            start_keys();
        }
    } catch (...) {
        stop();
        throw;
    }
}

QProcessEnvironment WaylandSession::session_environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET", "SESSION_MANAGER"}) {
        env.remove(QString::fromUtf8(name));
    }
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
    set("XDG_CURRENT_DESKTOP", "KDE");
    set("KDE_SESSION_VERSION", std::to_string(kwin_version_));
    if (!bus_address_.empty()) set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    return env;
}

void WaylandSession::start_bus(bool portal) {
    if (portal) {
        for (const char* name : PORTAL_NAMES) {
            std::ofstream(dir_ / "services" / (std::string(name) + ".service"))
                << "[D-BUS Service]\nName=" << name << "\nExec=" << service_exec(name) << "\n";
        }
    }
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string() << "</listen><auth>EXTERNAL</auth><servicedir>"
        << (dir_ / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";

    // The services the bus starts inherit its environment: the portal's
    // KDE back-end offers global shortcuts on a KDE desktop only, and draws
    // its (never shown) windows off screen.
    QProcessEnvironment env = session_environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto bus = std::make_unique<QProcess>();
    bus->setProcessEnvironment(env);
    bus->setProcessChannelMode(QProcess::SeparateChannels);
    // A process group of its own: the services it starts join it, and end with it.
    bus->setChildProcessModifier([] { ::setpgid(0, 0); });
    bus->start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + QString::fromStdString((dir_ / "bus.conf").string()),
                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus->waitForStarted(10000)) fail("dbus-daemon did not start");
    bus_pid_ = static_cast<pid_t>(bus->processId());
    if (!wait_for([&] { return bus->canReadLine() || bus->waitForReadyRead(50); }) ||
        !bus->canReadLine()) {
        fail("dbus-daemon gave no address");
    }
    bus_address_ = bus->readLine().trimmed().toStdString();
    bus_process_ = std::move(bus);

    monitor_ = std::make_unique<QProcess>();
    monitor_->setStandardOutputFile(QString::fromStdString((dir_ / "monitor.log").string()));
    monitor_->setProcessChannelMode(QProcess::MergedChannels);
    // The program's calls, and the portal's answers (to its Close above all).
    monitor_->start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--address"), QString::fromStdString(bus_address_),
         QStringLiteral("type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"),
         QStringLiteral("type='method_call',interface='org.freedesktop.host.portal.Registry'"),
         QStringLiteral("type='method_call',interface='org.freedesktop.portal.Session'"),
         QStringLiteral("type='method_return',sender='org.freedesktop.portal.Desktop'")});
    if (!monitor_->waitForStarted(10000)) fail("dbus-monitor did not start");
    // It reports its own arrival first.
    if (!wait_for([&] { return !read_file(dir_ / "monitor.log").empty(); })) {
        fail("dbus-monitor never watched");
    }
}

void WaylandSession::start_compositor() {
    const fs::path kwin = dir_ / "bin" / "kwin_wayland";
    // KWin reads which programs may press keys when it starts.
    write_desktop_files();
    // Xwayland's socket folder; made by any X server, missing on a machine
    // that has run none yet.
    if (!fs::exists("/tmp/.X11-unix")) {
        fs::create_directory("/tmp/.X11-unix");
        fs::permissions("/tmp/.X11-unix", fs::perms::all | fs::perms::sticky_bit);
    }
    kwin_ = std::make_unique<QProcess>();
    kwin_->setProcessEnvironment(session_environment());
    kwin_->setStandardOutputFile(QString::fromStdString((dir_ / "kwin.log").string()));
    kwin_->setProcessChannelMode(QProcess::MergedChannels);
    kwin_->start(QString::fromStdString(kwin.string()),
                 {QStringLiteral("--virtual"), QStringLiteral("--xwayland"),
                  QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"),
                  QString::fromStdString(display_name_), QStringLiteral("--width"),
                  QStringLiteral("1024"), QStringLiteral("--height"), QStringLiteral("768")});
    if (!kwin_->waitForStarted(10000)) fail("KWin did not start");
    const QString helper = QStringLiteral("wayland-session-%1").arg(sessions.load());
    bool ready = false;
    {
        QDBusConnection bus = helper_bus(bus_address_, helper);
        ready = wait_for([&] {
            return kwin_->state() == QProcess::Running && fs::exists(dir_ / "xdg" / display_name_) &&
                   bus.interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")).value();
        });
    }
    QDBusConnection::disconnectFromBus(helper);
    if (!ready) fail("KWin never came up:\n" + read_file(dir_ / "kwin.log"));
}

void WaylandSession::start_client() {
    client_ = std::make_unique<QProcess>();
    client_->setProcessEnvironment(session_environment());
    client_->setProcessChannelMode(QProcess::MergedChannels);
    client_->setStandardOutputFile(QString::fromStdString((dir_ / "client.log").string()));
    client_->start(QStringLiteral("stdbuf"),
                   {QStringLiteral("-oL"), QStringLiteral("wev"), QStringLiteral("-f"),
                    QStringLiteral("wl_keyboard")});
    if (!client_->waitForStarted(10000)) fail("wev did not start");
    if (!wait_for([&] { return read_file(dir_ / "client.log").find("enter:") != std::string::npos; })) {
        fail("wev never got the keyboard focus:\n" + read_file(dir_ / "client.log"));
    }
}

void WaylandSession::write_desktop_files() {
    // KWin offers fake input only to a program that a desktop file names.
    std::ofstream(dir_ / "data" / "applications" / "batchtool-fake-keys.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test keys\nNoDisplay=true\nExec="
        << built_program::batchtool_fake_keys
        << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    // KWin 6 finds that file only through the index of applications that
    // KF6 builds from the menu's layout, which Debian 13 does not ship.
    fs::create_directories(dir_ / "config" / "menus");
    std::ofstream(dir_ / "config" / "menus" / "applications.menu")
        << "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
           "<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/>"
           "<Include><All/></Include></Menu>\n";
}

void WaylandSession::start_keys() {
    keys_ = std::make_unique<QProcess>();
    keys_->setProcessEnvironment(session_environment());
    keys_->start(QString::fromUtf8(built_program::batchtool_fake_keys), {});
    if (!keys_->waitForStarted(10000)) fail("the key program did not start");
    if (!wait_for([&] { return keys_->canReadLine() || keys_->waitForReadyRead(50); }) ||
        keys_->readLine().trimmed() != "ready") {
        fail("the key program could not connect");
    }
}

void WaylandSession::key(const char* what, unsigned code) {
    if (!keys_) fail("no compositor");
    keys_->write((std::string(what) + " " + std::to_string(code) + "\n").c_str());
    if (!wait_for([&] { return keys_->canReadLine() || keys_->waitForReadyRead(50); })) {
        fail("the compositor did not take a key");
    }
    const QByteArray answer = keys_->readLine().trimmed();
    if (answer != "ok") fail("key program: " + answer.toStdString());
}

void WaylandSession::press(const std::vector<unsigned>& keys) {
    for (const unsigned code : keys) key("press", code);
}

void WaylandSession::release(const std::vector<unsigned>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) key("release", *it);
}

std::vector<std::string> WaylandSession::client_keys() {
    return wev_key_events(read_file(dir_ / "client.log"));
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
        if (std::regex_search(line, m, key_line) && m[1].str() != last_serial) {
            last_serial = m[1].str();
            keys.push_back((m[3] == "1" ? "press " : "release ") + m[2].str());
        }
    }
    return keys;
}

std::vector<std::string> WaylandSession::portal_calls() {
    return monitored_calls(read_file(dir_ / "monitor.log"));
}

std::vector<std::string> monitored_calls(const std::string& text) {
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

int WaylandSession::portal_calls(const std::string& member) {
    const std::vector<std::string> calls = portal_calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), member));
}

std::vector<std::string> WaylandSession::shortcut_ids_asked() {
    static const std::regex id_line(R"re(string "(toggle-recording-[^"]*)")re");
    std::vector<std::string> ids;
    std::istringstream log(read_file(dir_ / "monitor.log"));
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (std::regex_search(line, m, id_line) &&
            std::find(ids.begin(), ids.end(), m[1].str()) == ids.end()) {
            ids.push_back(m[1].str());
        }
    }
    return ids;
}

std::vector<std::string> WaylandSession::session_steps() {
    static const std::regex call_line(R"(^method call .* sender=(\S+) -> .* serial=(\d+) )"
                                      R"(.*interface=org\.freedesktop\.portal\.)"
                                      R"((GlobalShortcuts|Session); )"
                                      R"(member=(CreateSession|Close)$)");
    static const std::regex return_line(
        R"(^method return .* -> destination=(\S+) .*reply_serial=(\d+)$)");
    std::vector<std::string> steps;
    std::vector<std::string> closes;  // "sender serial" of each Close
    std::istringstream log(read_file(dir_ / "monitor.log"));
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (std::regex_search(line, m, call_line)) {
            steps.push_back(m[4].str());
            if (m[4] == "Close") closes.push_back(m[1].str() + " " + m[2].str());
        } else if (std::regex_search(line, m, return_line)) {
            const std::string answered = m[1].str() + " " + m[2].str();
            if (std::find(closes.begin(), closes.end(), answered) != closes.end()) {
                steps.push_back("Close answered");
            }
        }
    }
    return steps;
}

bool WaylandSession::portal_has_registry() {
    const QString helper = QStringLiteral("wayland-session-registry-%1").arg(sessions.load());
    bool has = false;
    {
        QDBusConnection bus = helper_bus(bus_address_, helper);
        const QDBusReply<QString> xml = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
        if (!xml.isValid()) fail("the portal cannot be asked what it offers");
        has = xml.value().contains(QStringLiteral("org.freedesktop.host.portal.Registry"));
    }
    QDBusConnection::disconnectFromBus(helper);
    return has;
}

std::vector<std::string> WaylandSession::shortcut_owners() {
    const QString helper = QStringLiteral("wayland-session-owners-%1").arg(sessions.load());
    std::vector<std::string> owners;
    {
        QDBusConnection bus = helper_bus(bus_address_, helper);
        const QDBusReply<QList<QDBusObjectPath>> components = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
            QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents")));
        if (!components.isValid()) fail("KWin lists no shortcut owners: " + components.error().message().toStdString());
        for (const QDBusObjectPath& path : components.value()) {
            owners.push_back(path.path().section(QLatin1Char('/'), -1).toStdString());
        }
    }
    QDBusConnection::disconnectFromBus(helper);
    return owners;
}

void WaylandSession::kill_portal() {
    const QString helper = QStringLiteral("wayland-session-kill-%1").arg(sessions.load());
    {
        QDBusConnection bus = helper_bus(bus_address_, helper);
        const QDBusReply<uint> pid =
            bus.interface()->servicePid(QStringLiteral("org.freedesktop.portal.Desktop"));
        if (!pid.isValid()) fail("no portal runs");
        ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
    }
    QDBusConnection::disconnectFromBus(helper);
}

WaylandSession::~WaylandSession() {
    stop();
}

void WaylandSession::stop() {
    if (keys_) {
        keys_->closeWriteChannel();
        if (!keys_->waitForFinished(3000)) keys_->kill();
        keys_.reset();
    }
    for (auto* process : {client_.get(), kwin_.get(), monitor_.get()}) {
        if (process == nullptr || process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    if (bus_pid_ > 0) {
        // The bus and the services it started, which may outlive it otherwise.
        ::kill(-bus_pid_, SIGTERM);
        if (!bus_process_->waitForFinished(5000)) {
            ::kill(-bus_pid_, SIGKILL);
            bus_process_->waitForFinished(5000);
        }
        std::this_thread::sleep_for(100ms);
        ::kill(-bus_pid_, SIGKILL);
        bus_pid_ = -1;
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
    dir_.clear();
}

}  // namespace batchtool::testing
