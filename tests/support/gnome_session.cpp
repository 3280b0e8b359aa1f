/*
 * Runs a whole headless GNOME desktop for a test, apart from the user's own. The constructor
 * starts the parts in order of need: two private buses, gnome-shell, a remote desktop session that
 * sends keys over D-Bus, and last the wev client that records them; the overview is closed before
 * the client starts. Readiness is found by polling log files, bus names and replies. A step that
 * fails throws, and stop then takes down whatever had started, as it also does for the destructor.
 */
#include "support/gnome_session.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only their service files are checked beforehand. No code here launches these services; the
// session bus starts them when they are called.
const char* const SERVICE_NAMES[] = {
    "org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gnome",
    "org.freedesktop.impl.portal.PermissionStore", "org.gnome.Settings.GlobalShortcutsProvider"};
// This name and the next each serve twice, as the bus name to call and as the name of an interface
// there.
const QString SHELL = QStringLiteral("org.gnome.Shell");
const QString REMOTE_DESKTOP = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString PROVIDER = QStringLiteral("org.gnome.Settings.GlobalShortcutsProvider");
// gnome-shell's first start in a fresh home compiles its caches.
constexpr auto LIMIT = 60s;
// Numbers the sessions of this process. Qt keeps D-Bus connections by name process-wide, so the
// number keeps those of successive sessions apart.
std::atomic<int> sessions{0};

// BATCHTOOL_GNOME_LOGS=1: the desktop's programs log everything, and the
// session's folder (their logs: shell.log, services.log, client.log,
// monitor.log) stays when it ends.
bool keep_logs() { return qEnvironmentVariableIsSet("BATCHTOOL_GNOME_LOGS"); }

// For start_bus, which is not a member. Inside GnomeSession's methods the name `fail` finds the
// one of DesktopSession instead.
[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("GNOME session: " + why);
}

// A bus of this session's own. Its output, and that of the services it
// starts, goes to `log`, which begins with the bus's address.
std::unique_ptr<QProcess> start_bus(const QStringList& arguments, const QProcessEnvironment& env,
                                    bool own_group, const fs::path& log, std::string& address) {
    auto bus = std::make_unique<QProcess>();
    bus->setProcessEnvironment(env);
    bus->setProcessChannelMode(QProcess::MergedChannels);
    bus->setStandardOutputFile(QString::fromStdString(log.string()));
    // Runs in the child before dbus-daemon is executed, so the group exists before any service can
    // start and inherit it. end_bus signals that group.
    if (own_group) bus->setChildProcessModifier([] { ::setpgid(0, 0); });
    // With --nofork the daemon stays the direct child, so its process id is the one QProcess
    // knows. The address goes to standard output, hence into `log`.
    bus->start(
        QStringLiteral("dbus-daemon"),
        arguments + QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus->waitForStarted(10000)) fail("dbus-daemon did not start");
    const std::regex address_line(R"(^(unix:\S+)$)");
    const bool printed = wait_for(
        [&] {
            std::istringstream text(read_text(log));
            // Warnings may share the log, so each line is tested and the first that is wholly a
            // unix: address without spaces is taken.
            for (std::string line; std::getline(text, line);) {
                std::smatch m;
                if (std::regex_match(line, m, address_line)) {
                    address = m[1].str();
                    return true;
                }
            }
            return false;
        },
        20s);
    if (!printed) fail("dbus-daemon gave no address:\n" + read_text(log));
    return bus;
}

}  // namespace

std::string GnomeSession::missing_parts() {
    return missing_parts_of({"/usr/bin/gnome-shell", "/usr/bin/wev", "/usr/bin/stdbuf",
                             "/usr/bin/dbus-daemon", "/usr/bin/dbus-monitor"},
                            SERVICE_NAMES);
}

bool GnomeSession::expected_here() {
    std::istringstream release(read_text("/etc/os-release"));
    for (std::string line; std::getline(release, line);) {
        std::smatch m;
        // The whole line must match: VERSION_ID="13" gives true, VERSION_ID="12" false. A value
        // with a dot, such as "24.04", does not match, and the loop goes on to the final false.
        if (std::regex_match(line, m, std::regex(R"re(VERSION_ID="?(\d+)"?)re"))) {
            return std::stoi(m[1].str()) >= 13;
        }
    }
    return false;
}

GnomeSession::GnomeSession() : DesktopSession("GNOME session") {
    // Unique among processes and within this one: the second session of process 4321 is
    // "gnome-4321-2".
    display_name_ = "gnome-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    make_folder("/tmp/bt-gnome.XXXXXX", {"home", "config", "data/applications", "cache", "bin"});
    try {
        start_buses();
        start_shell();
        start_keyboard();
        close_overview();
        start_client(session_environment(), [this] { return client_has_focus(); });
    } catch (...) {
        // C++ runs no destructor for an object whose constructor threw, so the cleanup has to be
        // called here.
        stop();
        throw;
    }
}

// Built anew for each start, with the addresses known by then: the first bus is given neither, the
// session bus the system bus's address, the shell and the client both.
QProcessEnvironment GnomeSession::session_environment() const {
    // Without XDG_DATA_DIRS programs fall back on the standard data folders, and without
    // GSETTINGS_BACKEND an inherited choice of settings store does not carry over.
    QProcessEnvironment env = folder_environment({"XDG_DATA_DIRS", "GSETTINGS_BACKEND"});
    auto set = [&](const char* name, const std::string& value) {
        env.insert(QString::fromUtf8(name), QString::fromStdString(value));
    };
    set("XDG_CURRENT_DESKTOP", "GNOME");
    set("GDK_BACKEND", "wayland");
    if (!system_bus_address_.empty()) set("DBUS_SYSTEM_BUS_ADDRESS", system_bus_address_);
    if (keep_logs()) set("G_MESSAGES_DEBUG", "all");
    return env;
}

void GnomeSession::start_buses() {
    // gnome-shell gives up without a system bus; this one has none of the
    // system's services, which the shell does without.
    system_bus_ = start_bus(
        {QStringLiteral("--session"), QStringLiteral("--address=unix:path=") +
                                          QString::fromStdString((dir_ / "system_bus").string())},
        session_environment(), false, dir_ / "system_bus.log", system_bus_address_);
    // The shell registers its session with the display manager once it has
    // started (its keyboard shortcuts work from then on); no display
    // manager answers here, but the call shows on the bus.
    system_monitor_ = std::make_unique<QProcess>();
    system_monitor_->setStandardOutputFile(
        QString::fromStdString((dir_ / "system_monitor.log").string()));
    system_monitor_->setProcessChannelMode(QProcess::MergedChannels);
    system_monitor_->start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--address"), QString::fromStdString(system_bus_address_),
         QStringLiteral("type='method_call',interface='org.gnome.DisplayManager.Manager'")});
    if (!system_monitor_->waitForStarted(10000)) fail("dbus-monitor did not start");
    // The monitor has to be watching before the shell starts: start_shell waits for one call in
    // this log, and a call made earlier would not show there.
    if (!wait_for([&] { return !read_text(dir_ / "system_monitor.log").empty(); }, 20s)) {
        fail("dbus-monitor never watched the system bus");
    }

    // The session bus starts the machine's services (portal, its GNOME
    // back-end, the settings program) with the session's environment.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string() << "</listen><auth>EXTERNAL</auth><standard_session_servicedirs/>"
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The temporary stream above closed bus.conf at the end of its statement, so the daemon reads
    // a complete file. Given unix:dir=, it picks the socket's name itself, and the address is
    // learned from its output.
    bus_process_ = start_bus(
        {QStringLiteral("--config-file=") + QString::fromStdString((dir_ / "bus.conf").string())},
        session_environment(), true, dir_ / "services.log", bus_address_);
    // The bus made itself leader of its group, so this is the group's number too, as end_bus
    // needs.
    bus_pid_ = static_cast<pid_t>(bus_process_->processId());

    // monitored_calls looks for these same two interfaces; a change here has to be matched in its
    // pattern.
    start_monitor(
        {QStringLiteral("type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"),
         QStringLiteral("type='method_call',interface='org.freedesktop.host.portal.Registry'")});
}

void GnomeSession::start_shell() {
    shell_ = std::make_unique<QProcess>();
    shell_->setProcessEnvironment(session_environment());
    shell_->setStandardOutputFile(QString::fromStdString((dir_ / "shell.log").string()));
    shell_->setProcessChannelMode(QProcess::MergedChannels);
    // A headless shell has no screen of its own; the virtual monitor gives it one to place windows
    // on.
    shell_->start(
        QStringLiteral("gnome-shell"),
        {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
         QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768"),
         QStringLiteral("--wayland-display"), QString::fromStdString(display_name_)});
    if (!shell_->waitForStarted(10000)) fail("gnome-shell did not start");
    const QString helper = QStringLiteral("gnome-session-%1").arg(sessions.load());
    bool ready = false;
    {
        // The handle lives in an inner block because Qt closes a named connection only when no
        // QDBusConnection object refers to it any more.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(bus_address_), helper);
        ready = wait_for(
            [&] {
                // The process must be alive, its Wayland socket present and both names owned, all
                // in the same poll. start_keyboard calls the remote desktop name soon after.
                return shell_->state() == QProcess::Running &&
                       fs::exists(dir_ / "xdg" / display_name_) &&
                       bus.interface()->isServiceRegistered(SHELL).value() &&
                       bus.interface()->isServiceRegistered(REMOTE_DESKTOP).value();
            },
            LIMIT);
    }
    QDBusConnection::disconnectFromBus(helper);
    // Thrown only now, so that a failed start leaves no helper connection behind.
    if (!ready) fail("gnome-shell never came up:\n" + read_text(dir_ / "shell.log"));
    // Until its start has finished (its opening of the overview included),
    // the shell ignores the shortcuts it has been given.
    if (!wait_for(
            [&] {
                return read_text(dir_ / "system_monitor.log").find("member=RegisterSession") !=
                       std::string::npos;
            },
            LIMIT)) {
        fail("gnome-shell never finished starting:\n" + read_text(dir_ / "shell.log"));
    }
}

void GnomeSession::start_keyboard() {
    // Stored before connecting, so stop can disconnect by this name even if a later step here
    // fails. The other methods reach the same connection through it.
    keyboard_bus_ = "gnome-session-keyboard-" + std::to_string(sessions.load());
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_address_),
                                                        QString::fromStdString(keyboard_bus_));
    const QDBusReply<QDBusObjectPath> session = bus.call(QDBusMessage::createMethodCall(
        REMOTE_DESKTOP, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), REMOTE_DESKTOP,
        QStringLiteral("CreateSession")));
    if (!session.isValid())
        fail("no remote desktop session: " + session.error().message().toStdString());
    keyboard_session_ = session.value().path().toStdString();
    const QDBusMessage started = bus.call(QDBusMessage::createMethodCall(
        REMOTE_DESKTOP, QString::fromStdString(keyboard_session_),
        QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("Start")));
    // Start returns no value to convert, so only the kind of the answer is checked.
    if (started.type() == QDBusMessage::ErrorMessage) {
        fail("the remote desktop session did not start: " + started.errorMessage().toStdString());
    }
}

void GnomeSession::key(unsigned code, bool pressed) {
    // Given only a name, the constructor looks up the connection that start_keyboard opened; it
    // does not open a new one.
    QDBusConnection bus(QString::fromStdString(keyboard_bus_));
    QDBusMessage call =
        QDBusMessage::createMethodCall(REMOTE_DESKTOP, QString::fromStdString(keyboard_session_),
                                       QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                       QStringLiteral("NotifyKeyboardKeycode"));
    // The C++ types set the D-Bus signature: `unsigned` is sent as a 32-bit unsigned number and
    // `bool` as a boolean, in the order the method expects.
    call << code << pressed;
    // Blocks until the shell has answered, which is what makes press send its keys one by one.
    const QDBusMessage answer = bus.call(call);
    if (answer.type() == QDBusMessage::ErrorMessage)
        fail("key: " + answer.errorMessage().toStdString());
}

std::optional<bool> GnomeSession::overview_shown() {
    QDBusConnection bus(QString::fromStdString(keyboard_bus_));
    QDBusMessage get = QDBusMessage::createMethodCall(
        SHELL, QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << SHELL << QStringLiteral("OverviewActive");
    // None while the shell's interface is not there yet.
    const QDBusReply<QDBusVariant> shown = bus.call(get);
    // An empty result equals neither true nor false, so both waits in close_overview go on polling
    // when the shell does not answer.
    if (!shown.isValid()) return std::nullopt;
    return shown.value().variant().toBool();
}

void GnomeSession::close_overview() {
    // An Escape sent before the overview opens would not close it, so its opening is awaited
    // first. If none opens, this costs the full 20 s and is no failure.
    if (!wait_for([&] { return overview_shown() == true; }, 20s)) return;  // none opened
    // Once its opening has settled, Escape closes it.
    if (!wait_for(
            [&] {
                // An Escape sent during the opening may have no effect, so it is repeated. Each
                // round watches for up to 1 s, which makes about 60 tries within the limit.
                tap({KEY_ESC});
                return wait_for([&] { return overview_shown() == false; }, 1s);
            },
            LIMIT)) {
        fail("the overview stayed open");
    }
}

bool GnomeSession::client_has_focus() {
    const std::string log = read_text(dir_ / "client.log");
    const std::size_t enter = log.rfind("] enter:");
    const std::size_t leave = log.rfind("] leave:");
    // The later of the last two events wins. An enter at offset 100 and a leave at 250 mean no
    // focus; another enter at 400 means focus again. An empty log means none.
    return enter != std::string::npos && (leave == std::string::npos || leave < enter);
}

// Inferred from two signs: the client does not have the keyboard, and the settings program that
// provides shortcuts is on the bus.
bool GnomeSession::question_has_focus() {
    if (client_has_focus()) return false;
    QDBusConnection bus(QString::fromStdString(keyboard_bus_));
    return bus.interface()->isServiceRegistered(PROVIDER).value();
}

GnomeSession::~GnomeSession() { stop(); }

// Each step skips what was never started or has already ended, so it works after a start that
// broke off, and a second call does nothing.
void GnomeSession::stop() {
    if (!keyboard_bus_.empty()) {
        QDBusConnection::disconnectFromBus(QString::fromStdString(keyboard_bus_));
        keyboard_bus_.clear();
    }
    // What depends on another goes first: wev before the shell that shows it, the shell and both
    // monitors before their buses.
    end({client_.get(), shell_.get(), monitor_.get(), system_monitor_.get()}, 10000);
    end_bus();
    if (system_bus_ && system_bus_->state() != QProcess::NotRunning) {
        system_bus_->terminate();
        if (!system_bus_->waitForFinished(5000)) system_bus_->kill();
    }
    std::error_code ec;
    // Comes last, once the programs that write into the folder have been ended. The error code
    // keeps a failed removal from throwing out of the destructor or replacing the exception that
    // the constructor is passing on.
    if (!dir_.empty() && !keep_logs()) fs::remove_all(dir_, ec);
    dir_.clear();
}

}  // namespace batchtool::testing
