/*
 * Puts a private desktop together in stages, each resting on the one before: a folder with a copy
 * of KWin, a message bus, KWin itself, a client window and the program that presses keys. After
 * that, key presses travel as text lines to the key program, and questions go to the bus over
 * short-lived helper connections. What the tested program asked of the portal is read back from
 * monitor.log. A stage that fails throws, and stop() takes down what had come up.
 */
#include "support/wayland_session.h"

#include <signal.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const batchtool_fake_keys;
}  // namespace built_program

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const KWIN = "/usr/bin/kwin_wayland";
const char* const PORTAL_NAMES[] = {"org.freedesktop.portal.Desktop",
                                    "org.freedesktop.impl.portal.desktop.kde",
                                    "org.freedesktop.impl.portal.PermissionStore"};
constexpr auto LIMIT = 20s;
// Counts the sessions this process has made. With the process id it keeps display names apart: the
// second session of process 4321 is wl-4321-2.
std::atomic<int> sessions{0};

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("Wayland session: " + why);
}

// The Exec line of a D-Bus service file installed on this machine.
std::string service_exec(const std::string& name) {
    std::istringstream file(read_text(std::string(SESSION_SERVICES) + name + ".service"));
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
    // The first two numbers joined by a dot count: "kwin 5.27.5" matches at 5.27, and group 1
    // holds 5.
    if (!std::regex_search(out, m, std::regex(R"((\d+)\.\d+)"))) fail("no KWin version in: " + out);
    return std::stoi(m[1].str());
}

// Qt keeps the connection under `name`, and asking for a name still in use gives the old
// connection back. Callers therefore end with disconnectFromBus(), and hold their QDBusConnection
// in an inner block because the link closes only when no such object is left.
QDBusConnection helper_bus(const std::string& address, const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

}  // namespace

std::string WaylandSession::missing_parts() {
    return missing_parts_of({KWIN, "/usr/bin/wev", "/usr/bin/stdbuf", "/usr/bin/dbus-daemon",
                             "/usr/bin/dbus-monitor", "/usr/bin/Xwayland"},
                            PORTAL_NAMES);
}

WaylandSession::WaylandSession(Options options) : DesktopSession("Wayland session") {
    display_name_ = "wl-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    make_folder("/tmp/bt-wl.XXXXXX",
                {"home", "config", "data/applications", "cache", "services", "bin"});
    // A constructor that throws gets no call of its own destructor, so the catch block has to end
    // the processes already started.
    try {
        // Debian's kwin_wayland carries a file capability that this
        // machine's kernel refuses to grant; a copy has none. KWin checks
        // its own file name, so the copy keeps it.
        fs::copy_file(KWIN, dir_ / "bin" / "kwin_wayland");
        // Read before start_bus(), because session_environment() puts the number into
        // KDE_SESSION_VERSION for the bus and the services it starts.
        kwin_version_ = kwin_major_version((dir_ / "bin" / "kwin_wayland").string());
        start_bus(options.portal);
        if (options.compositor) {
            start_compositor();
            // The client counts as up once its log has an "enter:" line, which wev writes when its
            // window is entered. Keys come after it, so the first one has a window to go to.
            start_client(session_environment(), [this] {
                return read_text(dir_ / "client.log").find("enter:") != std::string::npos;
            });
            start_keys();
        }
    } catch (...) {
        stop();
        throw;
    }
}

QProcessEnvironment WaylandSession::session_environment() const {
    QProcessEnvironment env = folder_environment({});
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    env.insert(QStringLiteral("KDE_SESSION_VERSION"), QString::number(kwin_version_));
    return env;
}

// The configuration names one servicedir, the session's own, so the bus can start just the
// services written there. With `portal` false none are written, and a call to the portal's name
// finds nothing to start.
void WaylandSession::start_bus(bool portal) {
    if (portal) {
        for (const char* name : PORTAL_NAMES) {
            std::ofstream(dir_ / "services" / (std::string(name) + ".service"))
                << "[D-BUS Service]\nName=" << name << "\nExec=" << service_exec(name) << "\n";
        }
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // dbus-daemon reads it. `unix:dir=` lets the daemon choose the socket's name, which is why the
    // address is read back below.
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
    // The address is read as the first line of standard output, so error messages must not mix
    // into it.
    bus->setProcessChannelMode(QProcess::SeparateChannels);
    // A process group of its own: the services it starts join it, and end with it.
    bus->setChildProcessModifier([] { ::setpgid(0, 0); });
    bus->start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + QString::fromStdString((dir_ / "bus.conf").string()),
         QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus->waitForStarted(10000)) fail("dbus-daemon did not start");
    // With --nofork the daemon stays this very process, and setpgid(0, 0) made it the leader of
    // its group, so the number names the group as well.
    bus_pid_ = static_cast<pid_t>(bus->processId());
    // waitForReadyRead() takes in output without an event loop, at most 50 ms a turn. It can
    // return true for part of a line, so canReadLine() is asked once more before reading.
    if (!wait_for([&] { return bus->canReadLine() || bus->waitForReadyRead(50); }, LIMIT) ||
        !bus->canReadLine()) {
        fail("dbus-daemon gave no address");
    }
    bus_address_ = bus->readLine().trimmed().toStdString();
    bus_process_ = std::move(bus);

    // The program's calls, and the portal's answers (to its Close above all).
    start_monitor(
        {QStringLiteral("type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"),
         QStringLiteral("type='method_call',interface='org.freedesktop.host.portal.Registry'"),
         QStringLiteral("type='method_call',interface='org.freedesktop.portal.Session'"),
         QStringLiteral("type='method_return',sender='org.freedesktop.portal.Desktop'")});
}

void WaylandSession::start_compositor() {
    const fs::path kwin = dir_ / "bin" / "kwin_wayland";
    // KWin reads which programs may press keys when it starts.
    write_desktop_files();
    // Xwayland's socket folder; made by any X server, missing on a machine
    // that has run none yet.
    if (!fs::exists("/tmp/.X11-unix")) {
        fs::create_directory("/tmp/.X11-unix");
        // create_directory() is subject to the umask, so the mode is set apart: 0777 with the
        // sticky bit makes 01777, where any user may add a socket but not remove another's.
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
        // Three things must hold together: KWin still runs, its Wayland socket exists, and the
        // shortcut service has its name on the bus. The bus is asked last, once the two cheaper
        // checks pass.
        ready = wait_for(
            [&] {
                return kwin_->state() == QProcess::Running &&
                       fs::exists(dir_ / "xdg" / display_name_) &&
                       bus.interface()
                           ->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel"))
                           .value();
            },
            LIMIT);
    }
    QDBusConnection::disconnectFromBus(helper);
    if (!ready) fail("KWin never came up:\n" + read_text(dir_ / "kwin.log"));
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
    // The greeting is taken off the output here; left there, key() would read it as the answer to
    // its first key.
    if (!wait_for([&] { return keys_->canReadLine() || keys_->waitForReadyRead(50); }, LIMIT) ||
        keys_->readLine().trimmed() != "ready") {
        fail("the key program could not connect");
    }
}

// Sends one line and waits for one line back: pressing KEY_F9 writes "press 67" and expects "ok".
// Waiting for the answer keeps the keys in order, with one under way at a time.
void WaylandSession::key(unsigned code, bool pressed) {
    const char* what = pressed ? "press" : "release";
    if (!keys_) fail("no compositor");
    keys_->write((std::string(what) + " " + std::to_string(code) + "\n").c_str());
    if (!wait_for([&] { return keys_->canReadLine() || keys_->waitForReadyRead(50); }, LIMIT)) {
        fail("the compositor did not take a key");
    }
    const QByteArray answer = keys_->readLine().trimmed();
    if (answer != "ok") fail("key program: " + answer.toStdString());
}

std::vector<std::string> WaylandSession::shortcut_ids_asked() {
    static const std::regex id_line(R"re(string "(toggle-recording-[^"]*)")re");
    std::vector<std::string> ids;
    // The log is read from its start on each call, so the result covers the whole session, not
    // just what came since the last call.
    std::istringstream log(read_text(dir_ / "monitor.log"));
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
    std::istringstream log(read_text(dir_ / "monitor.log"));
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (std::regex_search(line, m, call_line)) {
            steps.push_back(m[4].str());
            // Each sender counts its own serials, so a serial alone could fit two callers. A Close
            // from :1.7 with serial 12 is kept as ":1.7 12".
            if (m[4] == "Close") closes.push_back(m[1].str() + " " + m[2].str());
        } else if (std::regex_search(line, m, return_line)) {
            // A return goes to the caller and repeats its serial: destination :1.7 with
            // reply_serial 12 gives ":1.7 12" and matches that Close. The return to a
            // CreateSession is not in the list and adds no step.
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
        // The portal's description of itself is searched for the interface's name. The call lets
        // the bus start a portal if none runs yet; an error reply throws instead of counting as
        // "no registry".
        const QDBusReply<QString> xml = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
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
        const QDBusReply<QList<QDBusObjectPath>> components =
            bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents")));
        if (!components.isValid())
            fail("KWin lists no shortcut owners: " + components.error().message().toStdString());
        for (const QDBusObjectPath& path : components.value()) {
            // Keeps what follows the last slash: "/component/kwin" gives "kwin".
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
        // Asking for the process behind the name does not start one, so the portal must already
        // have been used. SIGKILL then leaves it no chance to close its sessions.
        const QDBusReply<uint> pid =
            bus.interface()->servicePid(QStringLiteral("org.freedesktop.portal.Desktop"));
        if (!pid.isValid()) fail("no portal runs");
        ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
    }
    QDBusConnection::disconnectFromBus(helper);
}

WaylandSession::~WaylandSession() { stop(); }

// Runs from the destructor and from the constructor's catch block, so it may meet a session at any
// stage. Users go before what they use: the key program, then client, KWin and monitor, then the
// bus, and last the folder with sockets and logs.
void WaylandSession::stop() {
    if (keys_) {
        // Gives the key program end of input and three seconds to leave by itself before it is
        // killed.
        keys_->closeWriteChannel();
        if (!keys_->waitForFinished(3000)) keys_->kill();
        keys_.reset();
    }
    end({client_.get(), kwin_.get(), monitor_.get()}, 5000);
    end_bus();
    std::error_code ec;
    // With an error code a failed removal does not throw, which matters in a destructor. Clearing
    // the name afterwards lets a second call skip this.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
    dir_.clear();
}

}  // namespace batchtool::testing
