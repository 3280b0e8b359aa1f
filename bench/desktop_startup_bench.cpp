// Start-up as a user meets it on a desktop: the real BatchGen binary and a
// bare Qt window of the same size, each started as a process on the X display
// of the session it runs in (scripts/bench.sh runs it inside the test
// services: Xvfb with openbox, a session bus with an unlocked gnome-keyring,
// PulseAudio), each in an empty working folder of its own. Timed from the
// process's start until the window manager lists a window of that process
// (by its _NET_WM_PID) in the root window's _NET_CLIENT_LIST. Resident memory
// is read once the process has been idle (no CPU time used) for a while after
// that, which for the program means the key has been read (the audio system
// stays closed until the first take or playback). The two sides alternate, and each series is given
// as its median with its lowest and highest start. The load average is read before and after; when
// either is over one and a half per core the ratios are left out (the machine's scheduling, not the
// program, would decide them). The numbers are for reading, not for gating.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "timing.h"

// Programs built beside this one; the build sets their paths.
namespace built_program {
extern const char* const BatchGen;
extern const char* const bare_window;
}  // namespace built_program

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using batchtool::bench::extremes;
using batchtool::bench::load_average;
using batchtool::bench::machine_busy;
using batchtool::bench::median;

constexpr int kRuns = 15;  // at least ten a side for a median worth reading
constexpr auto kManagedLimit = std::chrono::seconds(20);
constexpr auto kQuiet = std::chrono::milliseconds(400);  // no CPU used for this long: idle

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_desktop_startup: %s\n", why.c_str());
    std::exit(1);
}

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=xcb");
    return env;
}

// Watches the root window's _NET_CLIENT_LIST for a window of a given process.
class WindowManagerList {
  public:
    WindowManagerList() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) die("cannot open the X display (run inside the test services)");
        // A listed window may be gone by the time it is looked at (an earlier
        // child's, say): such errors only mean "not this one".
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root_ = DefaultRootWindow(display_);
        client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSelectInput(display_, root_, PropertyChangeMask);
        XSync(display_, False);
    }
    ~WindowManagerList() { XCloseDisplay(display_); }

    // True once a window of `pid` is listed; waits for the list's changes.
    bool wait_for(pid_t pid, Clock::time_point until) {
        for (;;) {
            if (lists(pid)) return true;
            while (XPending(display_) == 0) {
                const auto left = until - Clock::now();
                if (left <= Clock::duration::zero()) return false;
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1,
                     static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
            }
            // Any change of a root property may be the list's; drain and look.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
            }
        }
    }

  private:
    bool lists(pid_t pid) {
        std::vector<Window> windows = property_windows(root_, client_list_);
        for (Window w : windows) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, w, wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &count, &after, &data) == Success &&
                data != nullptr) {
                const bool match =
                    count == 1 &&
                    static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
                XFree(data);
                if (match) return true;
            }
        }
        return false;
    }

    std::vector<Window> property_windows(Window w, Atom property) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::vector<Window> windows;
        if (XGetWindowProperty(display_, w, property, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            const auto* ids = reinterpret_cast<unsigned long*>(data);
            windows.assign(ids, ids + count);
            XFree(data);
        }
        return windows;
    }

    Display* display_;
    Window root_;
    Atom client_list_, wm_pid_;
};

// utime + stime of a process, in clock ticks; -1 once it is gone.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

struct Start {
    double ms = 0;     // to the window managed
    long rss_kib = 0;  // once idle
};

Start start_once(WindowManagerList& list, const std::vector<std::string>& command,
                 const fs::path& folder) {
    const fs::path log = folder.string() + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> env_text = child_environment();
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto begin = Clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) die("cannot start " + args[0] + ": " + std::strerror(spawned));

    Start start;
    if (!list.wait_for(pid, begin + kManagedLimit)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        die(args[0] + ": no managed window within 20 s");
    }
    start.ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();

    // Idle: no CPU time used for kQuiet (ticks are 10 ms, so sample often).
    long last = cpu_ticks(pid);
    auto quiet_since = Clock::now();
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() - quiet_since < kQuiet && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long now = cpu_ticks(pid);
        if (now != last) {
            last = now;
            quiet_since = Clock::now();
        }
    }
    start.rss_kib = resident_kib(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return start;
}

struct Series {
    std::vector<double> ms, rss_mib;
};

void print_series(const char* what, const char* unit, const std::vector<double>& values) {
    const auto [lo, hi] = extremes(values);
    std::printf("%s %.1f %s (%.1f to %.1f)", what, median(values), unit, lo, hi);
}

}  // namespace

// Usage: bench_desktop_startup [PROGRAM]; PROGRAM (another build's BatchGen,
// say) is measured in place of this build's.
int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) die("no DISPLAY (run inside the test services)");
    const fs::path root =
        fs::temp_directory_path() / ("batchtool-bench-desktop-" + std::to_string(getpid()));
    fs::create_directories(root);
    int folder_number = 0;
    auto fresh_folder = [&] {
        const fs::path folder = root / std::to_string(folder_number++);
        fs::create_directories(folder);
        return folder;
    };
    WindowManagerList list;
    const std::vector<std::string> program = {argc > 1 ? argv[1] : built_program::BatchGen};
    // The same size as the program's window, with one label.
    const std::vector<std::string> bare = {built_program::bare_window, "1010", "600"};

    const double load_before = load_average();
    // One untimed start of each fills the file cache.
    start_once(list, program, fresh_folder());
    start_once(list, bare, fresh_folder());

    Series p, b;
    for (int i = 0; i < kRuns; ++i) {
        for (auto [command, series] : {std::pair{&program, &p}, std::pair{&bare, &b}}) {
            const Start s = start_once(list, *command, fresh_folder());
            series->ms.push_back(s.ms);
            series->rss_mib.push_back(s.rss_kib / 1024.0);
        }
    }
    const double load_after = load_average();
    std::error_code ec;
    fs::remove_all(root, ec);

    std::printf(
        "Start-up to the window managed on a desktop session (Xvfb + openbox, session bus "
        "with gnome-keyring, the test sound server; %d starts each, alternating, empty "
        "folder; median, lowest to highest)\n",
        kRuns);
    std::printf("  load average %.2f before, %.2f after, %u cores\n", load_before, load_after,
                std::max(1u, std::thread::hardware_concurrency()));
    std::printf("  startup: ");
    print_series("BatchGen", "ms", p.ms);
    print_series(", bare Qt window (1010x600, one label)", "ms", b.ms);
    std::printf("\n  idle memory (VmRSS once idle, key read): ");
    print_series("BatchGen", "MiB", p.rss_mib);
    print_series(", bare Qt window", "MiB", b.rss_mib);
    std::printf("\n");
    if (machine_busy(load_before) || machine_busy(load_after)) {
        std::printf(
            "  the machine is busy (load average over 1.5 per core): no ratio; run it again "
            "on a quiet machine\n");
        return 0;
    }
    std::printf("  ratio: start-up %.2f, idle memory %.2f\n", median(p.ms) / median(b.ms),
                median(p.rss_mib) / median(b.rss_mib));
    return 0;
}
