// The longest stall of the window's event loop while a write of the key field
// fetches the voice and the model list: a 1 ms timer runs on the UI thread,
// and its worst lateness from the write until both outcomes are shown is the
// stall. Against a stand-in that takes 3 s to accept each connection (its
// handshakes held, then let on from another thread) and, alternating, against
// the same stand-in accepting at once; beside them the same timer with no
// fetch for as long as a slow one took, which is what the machine alone
// costs. Goal: at most 50 ms in both.
//
//   bench_list_stall [RUNS]   (default 7 of each)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/result_line.h"
#include "service/list_fetches.h"
#include "settings/api_key_settings.h"
#include "settings/key_store.h"
#include "support/stand_in_service.h"
#include "timing.h"

namespace {

using namespace batchtool;
using namespace std::chrono_literals;

constexpr auto ACCEPT_TIME = 3s;
constexpr double GOAL_MS = 50;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_list_stall: %s\n", why.c_str());
    std::exit(1);
}

// A credential store that holds nothing and answers at once: the key comes
// from the bench's own writes only.
class EmptyKeyStore final : public KeyStore {
  public:
    Result<std::string> load() override { return std::string(); }
    Status save(std::string_view) override { return {}; }
};

struct Run {
    double stall_ms = 0;  // worst lateness of the 1 ms timer
    double total_s = 0;   // from the write to both outcomes shown
};

// The same timer on the same event loop, with nothing asked of it, for `span`:
// what the machine alone costs over a slow fetch's time.
double idle_stall_ms(std::chrono::duration<double> span) {
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer since_start, since_tick;
    since_start.start();
    since_tick.start();
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        worst = std::max(worst, since_tick.nsecsElapsed() / 1e6 - 1.0);
        since_tick.start();
        if (since_start.nsecsElapsed() / 1e9 >= span.count()) loop.quit();
    });
    tick.start();
    loop.exec();
    return worst;
}

// One write of the key field, measured on the running event loop.
Run measure(App& app, testing::StandInService& service, bool slow) {
    std::thread accept;
    if (slow) {
        service.hold_handshakes(true);
        accept = std::thread([&service] {
            std::this_thread::sleep_for(ACCEPT_TIME);
            service.hold_handshakes(false);
        });
    }
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer since_write, since_tick;
    Run run;
    bool written = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!written) {
            written = true;
            since_write.start();
            since_tick.start();
            app.api_key.set(QStringLiteral("test-key"));  // fetches both lists
            return;
        }
        const double late = since_tick.nsecsElapsed() / 1e6 - 1.0;
        since_tick.start();
        run.stall_ms = std::max(run.stall_ms, late);
        if (app.list_fetches().out() == 0) {
            run.total_s = since_write.nsecsElapsed() / 1e9;
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    if (accept.joinable()) accept.join();
    if (app.result_label->text() != QStringLiteral("Available models loaded successfully."))
        die("the lists were not loaded: " + app.result_label->text().toStdString());
    if (slow && run.total_s < std::chrono::duration<double>(ACCEPT_TIME).count())
        die("the slow service answered before it accepted");
    return run;
}

void print(const char* what, const std::vector<double>& stalls, const std::vector<double>& totals) {
    const auto [lo, hi] = bench::extremes(stalls);
    std::printf("  %-34s %7.2f ms (%.2f to %.2f)   both lists shown after %.2f s\n", what,
                bench::median(stalls), lo, hi, bench::median(totals));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (runs < 1) die("usage: bench_list_stall [RUNS]");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char name[] = "bench_list_stall";
    char* qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);

    testing::StandInService service;
    AppOptions options;
    options.service = service.config();
    // The program's own limits: a 3 s accept is within its connect limit.
    options.service.connect_timeout = ServiceConfig{}.connect_timeout;
    options.service.list_timeout = ServiceConfig{}.list_timeout;
    options.key_store = std::make_shared<EmptyKeyStore>();
    QMainWindow window;
    App app(&window, options);
    window.show();
    {
        QElapsedTimer waited;
        waited.start();
        while (app.start_up_key_load() != App::StartUpKeyLoad::done) {
            if (waited.elapsed() > 30000) die("the start-up key load never ended");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    (void)measure(app, service, false);  // warm: libcurl loaded, first paint done

    const double load_before = bench::load_average();
    std::vector<double> slow_stalls, slow_totals, quick_stalls, quick_totals, idle_stalls;
    for (int i = 0; i < runs; ++i) {
        const Run slow = measure(app, service, true);
        slow_stalls.push_back(slow.stall_ms);
        slow_totals.push_back(slow.total_s);
        idle_stalls.push_back(idle_stall_ms(std::chrono::duration<double>(slow.total_s)));
        const Run quick = measure(app, service, false);
        quick_stalls.push_back(quick.stall_ms);
        quick_totals.push_back(quick.total_s);
    }
    const double load_after = bench::load_average();

    std::printf(
        "Longest stall of the window's event loop (worst lateness of a 1 ms timer) from a\n"
        "key write until both lists are shown; medians of %d runs each, alternating\n"
        "(load average %.2f before, %.2f after):\n",
        runs, load_before, load_after);
    print("service taking 3 s to accept", slow_stalls, slow_totals);
    print("service accepting at once", quick_stalls, quick_totals);
    const auto [idle_lo, idle_hi] = bench::extremes(idle_stalls);
    std::printf("  %-34s %7.2f ms (%.2f to %.2f)\n", "no fetch, as long as a slow one",
                bench::median(idle_stalls), idle_lo, idle_hi);
    const double slow_median = bench::median(slow_stalls);
    const double quick_median = bench::median(quick_stalls);
    std::printf("  ratio slow / instant: %.2f\n",
                quick_median > 0 ? slow_median / quick_median : 0.0);
    std::printf("  goal, at most %.0f ms in both: %s\n", GOAL_MS,
                slow_median <= GOAL_MS && quick_median <= GOAL_MS ? "met" : "NOT met");
    if (bench::machine_busy(std::max(load_before, load_after)))
        std::printf(
            "  (a busy machine: the stalls are the scheduler's as much as the program's)\n");
    return 0;
}
