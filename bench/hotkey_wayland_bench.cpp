// The recording hotkey's two routes, measured on the real App in one run:
//  - Wayland: a key pressed in a KWin session of the bench's own (through the
//    compositor's fake-input protocol) to the posted toggle running on the UI
//    thread, through the desktop portal's Activated signal;
//  - X (the baseline): an XTEST key press on the X server of $DISPLAY to the
//    toggle on the UI thread, through the RECORD hook.
// Presses are spaced past the half-second debounce. Each press is timed from
// just before it is sent; the UI thread itself waits for the toggle, so
// nothing else runs there. Usage: bench_hotkey_wayland [PRESSES] (default 200
// per route; each takes about half a second). Numbers are for reading.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/result_line.h"
#include "hotkey/portal_shortcut.h"
#include "probes/app_probe.h"
#include "support/wayland_session.h"
// After our own headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace batchtool;
using Steady = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_hotkey_wayland: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[i];
}

// Runs the UI thread's events until `done`; false after a guard against a hang.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Latencies in microseconds from `press` to the App's toggle, `presses` times.
std::vector<double> measure(App& app, int& toggles, Steady::time_point& toggled, int presses,
                            const std::function<void()>& press,
                            const std::function<void()>& release) {
    std::vector<double> latency;
    Steady::time_point accepted{};
    for (int i = 0; i < presses; ++i) {
        std::this_thread::sleep_until(accepted + std::chrono::milliseconds(510));
        const int before = toggles;
        const Steady::time_point sent = Steady::now();
        press();
        if (!spin_until([&] { return toggles > before; }, std::chrono::seconds(20))) {
            die("no toggle after press " + std::to_string(i + 1));
        }
        accepted = toggled;
        latency.push_back(std::chrono::duration<double, std::micro>(toggled - sent).count());
        release();
    }
    (void)app;
    return latency;
}

void print(const char* what, const std::vector<double>& latency) {
    std::printf("%-44s median %8.1f us   p99 %8.1f us\n", what, percentile(latency, 0.5),
                percentile(latency, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    if (const std::string missing = testing::WaylandSession::missing_parts(); !missing.empty()) {
        std::printf("skipped: no Wayland desktop can run here (%s)\n", missing.c_str());
        return 0;
    }
    char folder[] = "/tmp/bench-hotkey-wayland.XXXXXX";
    if (mkdtemp(folder) == nullptr) die("no temporary folder");
    std::filesystem::current_path(folder);

    int toggles = 0;
    Steady::time_point toggled{};
    auto options_with_counter = [&] {
        AppOptions options;
        options.hotkey_toggle = [&] {
            toggled = Steady::now();
            ++toggles;
        };
        return options;
    };

    std::vector<double> wayland, x;
    {
        testing::WaylandSession session;
        AppOptions options = options_with_counter();
        options.hotkey_route.bus_address = session.bus_address();
        options.hotkey_route.session = SessionEnvironment{session.wayland_display(), "wayland"};
        QMainWindow window;
        App app(&window, std::move(options));
        if (auto s = AppProbe::hotkey_route(app).wait_installed(); !s) die("portal: " + s.error());
        app.hotkey_combobox->lineEdit()->setText(QStringLiteral("f9"));
        Q_EMIT app.hotkey_combobox->lineEdit()->editingFinished();
        const QString bound = QString::fromStdString(portal_bound_text("F9"));
        if (!spin_until([&] { return app.result_label->text() == bound; },
                        std::chrono::seconds(30))) {
            die("F9 never registered: " + app.result_label->text().toStdString());
        }
        std::printf("%d presses of F9 in KWin, %.2f s apart...\n", presses, 0.51);
        std::fflush(stdout);
        const std::vector<unsigned> f9{testing::WaylandSession::KEY_F9};
        wayland = measure(
            app, toggles, toggled, presses, [&] { session.press(f9); },
            [&] { session.release(f9); });
    }
    {
        QMainWindow window;
        App app(&window, options_with_counter());
        if (auto s = AppProbe::hotkey_route(app).wait_installed(); !s) die("X hook: " + s.error());
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) die("no X display");
        const unsigned up = XKeysymToKeycode(display, XK_Up);
        std::printf("%d presses of Up under X, %.2f s apart...\n", presses, 0.51);
        std::fflush(stdout);
        x = measure(
            app, toggles, toggled, presses,
            [&] {
                XTestFakeKeyEvent(display, up, True, CurrentTime);
                XSync(display, False);
            },
            [&] {
                XTestFakeKeyEvent(display, up, False, CurrentTime);
                XSync(display, False);
            });
        XCloseDisplay(display);
    }
    print("press -> toggle, Wayland portal route:", wayland);
    print("press -> toggle, X RECORD route (baseline):", x);
    std::printf("ratio Wayland / X:                           median %8.2f      p99 %8.2f\n",
                percentile(wayland, 0.5) / percentile(x, 0.5),
                percentile(wayland, 0.99) / percentile(x, 0.99));
    std::fflush(stdout);
    std::error_code ec;
    std::filesystem::current_path("/tmp", ec);
    std::filesystem::remove_all(folder, ec);
    std::_Exit(0);
}
