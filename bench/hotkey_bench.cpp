// The recording hotkey, measured on the real App under a real X server:
//  - latency from an XTEST key press to the posted toggle running on the UI
//    thread (presses spaced past the half-second debounce), against a bare
//    keyboard hook in the same process that sees the same presses;
//  - CPU time of the App's listener thread while unrelated key events arrive,
//    against that bare hook, and while no key arrives at all.
// Usage: bench_hotkey [PRESSES] [UNRELATED_EVENTS]   (default 1000 and 10000;
// the presses take about half a second each). Numbers are for reading.

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "hotkey/keyboard_hook.h"
#include "probes/app_probe.h"
// After our own headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace batchtool;
using Steady = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_hotkey: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

double us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[i];
}

// CPU time a thread of this process has run, from the scheduler's own count.
double thread_cpu_us(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1000.0;
}

// The threads of this process named as the hook names its thread.
std::vector<long> hook_threads() {
    std::vector<long> tids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "hotkey") tids.push_back(std::stol(task.path().filename().string()));
    }
    return tids;
}

// Waits until `count` reaches `n`; false after a guard against a hang.
bool wait_for_events(const std::atomic<std::uint64_t>& count, std::uint64_t n) {
    const auto end = Steady::now() + std::chrono::seconds(20);
    while (count < n) {
        if (Steady::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Times at which something happened, with a wait for the n-th.
class Arrivals final {
  public:
    void note() {
        {
            std::lock_guard lock(mutex_);
            times_.push_back(Steady::now());
        }
        changed_.notify_all();
    }
    // The first arrival at or after `since`.
    Steady::time_point wait_after(Steady::time_point since, const char* what) {
        std::unique_lock lock(mutex_);
        auto first = [&] { return std::lower_bound(times_.begin(), times_.end(), since); };
        if (!changed_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return first() != times_.end(); })) {
            die(std::string(what) + " never came");
        }
        return *first();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Steady::time_point> times_;
};

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int unrelated = argc > 2 ? std::atoi(argv[2]) : 10000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    QApplication application(qt_argc, argv);

    char folder[] = "/tmp/bench-hotkey.XXXXXX";
    if (mkdtemp(folder) == nullptr) die("no temporary folder");
    std::filesystem::current_path(folder);

    Arrivals toggles;  // the App's toggle, on the UI thread
    Arrivals bare_up;  // every "up" the bare hook sees (press, release, ...)
    std::atomic<long> bare_tid{0};
    std::atomic<std::uint64_t> bare_events{0};

    AppOptions options;
    options.hotkey_toggle = [&] { toggles.note(); };
    QMainWindow window;
    App app(&window, std::move(options));
    if (auto s = AppProbe::hotkey_route(app).wait_installed(); !s) die("hook: " + s.error());
    const std::vector<long> before = hook_threads();
    KeyboardHook bare(
        [&](const std::string& name) {
            bare_tid = static_cast<long>(syscall(SYS_gettid));
            if (name == "up") bare_up.note();
            ++bare_events;
        },
        [](const std::string& reason) { die("bare hook: " + reason); });
    if (auto s = bare.wait_installed(); !s) die("bare hook: " + s.error());

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) die("no X display");
    const unsigned up = XKeysymToKeycode(display, XK_Up);
    const unsigned a = XKeysymToKeycode(display, XK_a);
    auto key = [&](unsigned code, bool down) {
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    };

    std::vector<double> app_latency, bare_latency;
    double app_cpu = 0, bare_cpu = 0, idle_cpu = 0, burst_wall = 0;
    std::uint64_t arrived = 0;
    std::thread sender([&] {
        std::printf("%d presses of Up, %.2f s apart...\n", presses, 0.51);
        std::fflush(stdout);
        Steady::time_point accepted{};
        // The first XTEST key of a fresh X server switches the core keyboard
        // to the XTEST device, and a release right after it was seen to get
        // lost there: one key first, outside the figures.
        key(a, true);
        key(a, false);
        XFlush(display);
        wait_for_events(bare_events, 2);
        key(a, false);  // again, should the first have been lost
        XFlush(display);
        for (int i = 1; i <= presses; ++i) {
            std::this_thread::sleep_until(accepted + std::chrono::milliseconds(510));
            const Steady::time_point sent = Steady::now();
            key(up, true);
            // Synced as xdotool does: after a bare flush Xvfb was seen to
            // leave the fake press unprocessed for up to two seconds.
            XSync(display, False);
            accepted = toggles.wait_after(sent, "the toggle");
            const Steady::time_point hooked = bare_up.wait_after(sent, "the press");
            key(up, false);
            XFlush(display);
            app_latency.push_back(us(accepted - sent));
            bare_latency.push_back(us(hooked - sent));
        }

        std::vector<long> app_tids = before;
        if (app_tids.size() != 1) die("the App's hook thread was not found");
        const long app_tid = app_tids.front();

        // Idle: no key at all for a second.
        const double idle_start = thread_cpu_us(app_tid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idle_cpu = thread_cpu_us(app_tid) - idle_start;

        // A burst of unrelated keys.
        const std::uint64_t bare_start_events = bare_events;
        const double app_start = thread_cpu_us(app_tid);
        const double bare_start = thread_cpu_us(bare_tid);
        const Steady::time_point start = Steady::now();
        // In batches, each sent once the X server has taken the one before:
        // its input queue drops what overflows it. What arrived is counted.
        for (int i = 1; i <= unrelated / 2; ++i) {
            key(a, true);
            key(a, false);
            if (i % 25 == 0) XSync(display, False);
        }
        XSync(display, False);
        const std::uint64_t wanted = bare_start_events + static_cast<std::uint64_t>(unrelated);
        std::uint64_t seen = bare_events;
        for (;;) {  // until nothing more arrives for half a second
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (bare_events == seen || bare_events >= wanted) break;
            seen = bare_events;
        }
        arrived = bare_events - bare_start_events;
        burst_wall = us(Steady::now() - start);
        app_cpu = thread_cpu_us(app_tid) - app_start;
        bare_cpu = thread_cpu_us(bare_tid) - bare_start;
        QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    sender.join();

    std::printf("press -> toggle on the UI thread (App):   median %8.1f us   p99 %8.1f us\n",
                percentile(app_latency, 0.5), percentile(app_latency, 0.99));
    std::printf("press -> bare hook's callback (baseline): median %8.1f us   p99 %8.1f us\n",
                percentile(bare_latency, 0.5), percentile(bare_latency, 0.99));
    std::printf("ratio App / baseline:                     median %8.2f      p99 %8.2f\n",
                percentile(app_latency, 0.5) / percentile(bare_latency, 0.5),
                percentile(app_latency, 0.99) / percentile(bare_latency, 0.99));
    std::printf("%d unrelated key events sent, %llu arrived, over %.1f ms:\n", unrelated,
                static_cast<unsigned long long>(arrived), burst_wall / 1000);
    std::printf(
        "  App's listener thread:   %8.1f ms CPU, %6.2f us per event, %5.1f %% of the time\n",
        app_cpu / 1000, app_cpu / static_cast<double>(arrived), 100 * app_cpu / burst_wall);
    std::printf(
        "  bare hook (baseline):    %8.1f ms CPU, %6.2f us per event, %5.1f %% of the time\n",
        bare_cpu / 1000, bare_cpu / static_cast<double>(arrived), 100 * bare_cpu / burst_wall);
    std::printf("  ratio App / baseline:    %8.2f\n", app_cpu / bare_cpu);
    std::printf("App's listener thread with no key for 1 s: %.1f us CPU\n", idle_cpu);
    std::fflush(stdout);
    XCloseDisplay(display);
    std::error_code ec;
    std::filesystem::current_path("/tmp", ec);
    std::filesystem::remove_all(folder, ec);
    std::_Exit(0);
}
