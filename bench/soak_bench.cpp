// A long session in one process: the real window (shown on the session's X
// display) records N takes, each ended by silence, converted against the HTTPS
// stand-in, its reply played into the sound server's sink and logged; then one
// M-row CSV batch. Resident memory, open descriptors and threads are printed at
// idle, after the first take, after all takes and after the batch, with the
// growth after the first take. The stand-in runs in a child process, so the
// requests it records do not count as this process's memory. The numbers are
// for reading, not for gating.
// Usage: bench_soak [TAKES [ROWS]]   (default 100 takes, 10000 rows)
#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/app.h"
#include "app/prompter.h"
#include "app/result_line.h"
#include "resident_memory.h"
#include "service/list_fetches.h"
#include "settings/api_key_settings.h"
#include "support/https_plugin.h"
#include "support/mic_feeder.h"
#include "support/stand_in_service.h"

namespace {

namespace fs = std::filesystem;
using namespace batchtool;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_soak: %s\n", why.c_str());
    std::exit(1);
}

int count_entries(const char* folder) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// What each open descriptor of this process refers to, by number.
std::map<int, std::string> open_descriptors() {
    std::map<int, std::string> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        found[std::atoi(it->path().filename().c_str())] = link_ec ? "?" : target.string();
    }
    return found;
}

// The names of this process's threads, sorted.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        names.insert(name);
    }
    return names;
}

std::string joined(const std::multiset<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

struct Sample {
    const char* when;
    long rss_kib;
    double heap_mib;  // allocated and not freed, all arenas
    int fds, threads;
    std::map<int, std::string> descriptors;
    std::multiset<std::string> threads_named;
};

Sample sample(const char* when) {
    // Settle first: what the event loop still holds posted runs, and the
    // allocator's freed memory is counted as it stands.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    // The directory listing itself holds one descriptor while it counts.
    const struct mallinfo2 heap = ::mallinfo2();
    return {when,
            bench::resident_kib(),
            (heap.uordblks + heap.hblkhd) / 1048576.0,
            count_entries("/proc/self/fd") - 1,
            count_entries("/proc/self/task"),
            open_descriptors(),
            thread_names()};
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(limit).count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// No box is expected during the run: every one is printed and counted; the
// file picker answers with the batch's CSV, questions with yes.
class SoakPrompter final : public Prompter {
  public:
    void information(const QString& t, const QString& x) override { box("information", t, x); }
    void warning(const QString& t, const QString& x) override { box("warning", t, x); }
    void error(const QString& t, const QString& x) override { box("error", t, x); }
    bool ask_ok_cancel(const QString& t, const QString& x) override {
        return box("question", t, x), true;
    }
    bool ask_yes_no(const QString& t, const QString& x) override {
        return box("question", t, x), true;
    }
    QString choose_folder() override { return {}; }
    QString choose_open_file(const QString&) override { return csv; }

    QString csv;
    int boxes = 0;

  private:
    void box(const char* kind, const QString& title, const QString& text) {
        ++boxes;
        std::fprintf(stderr, "bench_soak: %s box \"%s\": %s\n", kind, title.toUtf8().constData(),
                     text.toUtf8().constData());
    }
};

// The stand-in in a child process: it sends its address and certificate on
// `out` and serves until `in` reaches its end (this process has ended). The
// requests it records are dropped every second.
[[noreturn]] void serve_stand_in(int out, int in) {
    {
        testing::StandInService stand_in;
        const std::string where = stand_in.base_url() + "\n" + stand_in.ca_file() + "\n";
        if (::write(out, where.data(), where.size()) != static_cast<ssize_t>(where.size()))
            _exit(1);
        ::close(out);
        pollfd p{in, POLLIN, 0};
        for (;;) {
            if (::poll(&p, 1, 1000) > 0) {
                char c;
                if (::read(in, &c, 1) <= 0) break;
            }
            stand_in.clear_requests();
        }
    }
    _exit(0);
}

ServiceConfig start_stand_in() {
    int to_parent[2], to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) die("pipe");
    const pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child == 0) {
        ::close(to_parent[0]);
        ::close(to_child[1]);
        serve_stand_in(to_parent[1], to_child[0]);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);  // to_child[1] stays open until this process ends
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(to_parent[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(to_parent[0]);
    const auto newline = got.find('\n');
    if (newline == std::string::npos || got.back() != '\n') die("the stand-in did not start");
    ServiceConfig config;
    config.base_url = got.substr(0, newline);
    config.ca_file = got.substr(newline + 1, got.size() - newline - 2);
    config.key_header = testing::key_header_name();
    config.connect_timeout = std::chrono::seconds(2);
    config.list_timeout = std::chrono::seconds(5);
    config.audio_timeout = std::chrono::seconds(10);
    config.transport = testing::built_https_plugin();
    return config;
}

int count_arg(int argc, char** argv, int i, int fallback) {
    if (argc <= i) return fallback;
    const int n = std::atoi(argv[i]);
    if (n < 1) die(std::string("not a count: ") + argv[i]);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int takes = count_arg(argc, argv, 1, 100);
    const int rows = count_arg(argc, argv, 2, 10000);
    // Before any thread of this process exists.
    const ServiceConfig config = start_stand_in();

    char pattern[] = "/tmp/bench-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("cannot make a temporary folder");
    const fs::path work = pattern;
    fs::current_path(work);  // the takes go to Recordings/ here
    {
        std::ofstream csv(work / "batch.csv", std::ios::binary);
        for (int i = 0; i < rows; ++i)
            csv << "row_" << i << ",Row " << i << " of the long session, one short sentence.\n";
    }
    const auto phrase = testing::speech_samples("The quick brown fox jumps over the lazy dog");
    testing::MicFeeder mic;  // the capture gets its buffers: silence until it speaks

    int qt_argc = 1;
    char name[] = "bench_soak";
    char* qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);
    auto prompter = std::make_shared<SoakPrompter>();
    prompter->csv = QString::fromStdString((work / "batch.csv").string());
    QMainWindow window;
    AppOptions options;
    options.service = config;
    options.prompter = prompter;
    App app(&window, options);
    window.show();
    if (!wait_until([&] { return app.start_up_key_load() == App::StartUpKeyLoad::done; },
                    std::chrono::seconds(30)))
        die("the start-up key load never ended");
    app.api_key.set(QStringLiteral("test-key"));  // fetches the voice and model lists
    if (!wait_until([&] { return app.list_fetches().out() == 0; }, std::chrono::seconds(30)))
        die("the voice and model lists never arrived");
    app.voice_type.set(QStringLiteral("Rachel"));
    app.language_model.set(QStringLiteral("sts-standard-v1"));

    std::vector<Sample> samples{sample("idle")};
    QElapsedTimer clock;
    clock.start();
    for (int take = 0; take < takes; ++take) {
        app.output_filename.set(QStringLiteral("take_%1").arg(take));
        const int logged = app.log_listbox->count();
        QTest::mouseClick(app.toggle_button, Qt::LeftButton);
        if (app.toggle_button->text() != QStringLiteral("Stop Listening"))
            die("take " + std::to_string(take) + " did not start");
        mic.say_silence(0.2);
        mic.say(phrase);
        mic.say_silence(1.5);  // longer than the pause that ends a take
        if (!wait_until(
                [&] {
                    return app.log_listbox->count() == logged + 1 && app.workers_running() == 0 &&
                           !app.is_capture_open() &&
                           app.toggle_button->text() == QStringLiteral("Start Listening");
                },
                std::chrono::seconds(60)))
            die("take " + std::to_string(take) + " was not converted, played and logged");
        if (!app.result_label->text().startsWith(QStringLiteral("Audio file ")))
            die("take " + std::to_string(take) + ": " + app.result_label->text().toStdString());
        mic.forget_fed();  // the feeder's record of every sample is the bench's, not the window's
        if (take == 0) samples.push_back(sample("after the first take"));
    }
    const double takes_s = clock.elapsed() / 1000.0;
    samples.push_back(sample("after all takes"));

    app.language_model.set(QStringLiteral("tts-standard-v1"));
    fs::create_directories(work / "out");
    app.output_path.set(QString::fromStdString((work / "out").string()));
    app.result_label->clear();
    clock.restart();
    QTest::mouseClick(app.batch_generate_button, Qt::LeftButton);
    const QString completed = QStringLiteral("Batch generation completed successfully!");
    if (!wait_until(
            [&] {
                const QString r = app.result_label->text();
                return (r == completed || r.startsWith(QStringLiteral("Error"))) &&
                       app.workers_running() == 0;
            },
            std::chrono::seconds(3600)))
        die("the batch never ended");
    if (app.result_label->text() != completed)
        die("the batch ended with: " + app.result_label->text().toStdString());
    const double batch_s = clock.elapsed() / 1000.0;
    samples.push_back(sample("after the batch"));
    if (prompter->boxes != 0) die(std::to_string(prompter->boxes) + " boxes were shown");
    int written = 0;
    for (const auto& entry : fs::directory_iterator(work / "out"))
        if (entry.path().extension() == ".wav") ++written;
    if (written != rows) die("the batch wrote " + std::to_string(written) + " of its rows");

    std::printf(
        "%d takes ended by silence, converted, played and logged (%.1f s); "
        "a %d-row CSV batch (%.1f s); %d log rows\n",
        takes, takes_s, rows, batch_s, app.log_listbox->count());
    std::printf("%-24s %12s %14s %12s %8s\n", "", "resident", "heap in use", "descriptors",
                "threads");
    for (const Sample& s : samples)
        std::printf("%-24s %8.1f MiB %10.2f MiB %12d %8d\n", s.when, s.rss_kib / 1024.0, s.heap_mib,
                    s.fds, s.threads);
    const Sample& first = samples[1];
    const Sample& all = samples[2];
    const Sample& batch = samples[3];
    std::printf(
        "growth after the first take, over %d more takes: %+.2f MiB resident (heap in use "
        "%+.2f MiB), %+d descriptors, %+d threads (goal: under 2 MiB, 0, 0)\n",
        takes - 1, (all.rss_kib - first.rss_kib) / 1024.0, all.heap_mib - first.heap_mib,
        all.fds - first.fds, all.threads - first.threads);
    std::printf(
        "against idle after the batch: %+.2f MiB, %+d descriptors, %+d threads "
        "(compare the heap in use column)\n",
        (batch.rss_kib - samples[0].rss_kib) / 1024.0, batch.fds - samples[0].fds,
        batch.threads - samples[0].threads);
    std::printf("descriptors and threads against idle after all takes: %+d, %+d\n",
                all.fds - samples[0].fds, all.threads - samples[0].threads);
    // Which descriptors came or went, so that a change can be named.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        for (const auto& [fd, target] : samples[i].descriptors) {
            const auto before = samples[0].descriptors.find(fd);
            if (before == samples[0].descriptors.end() || before->second != target)
                std::printf("  %s: descriptor %d open on %s (not at idle)\n", samples[i].when, fd,
                            target.c_str());
        }
        if (samples[i].threads_named != samples[0].threads_named)
            std::printf("  %s: threads %s (idle: %s)\n", samples[i].when,
                        joined(samples[i].threads_named).c_str(),
                        joined(samples[0].threads_named).c_str());
        for (const auto& [fd, target] : samples[0].descriptors) {
            if (!samples[i].descriptors.contains(fd))
                std::printf("  %s: descriptor %d on %s (open at idle) closed\n", samples[i].when,
                            fd, target.c_str());
        }
    }

    fs::current_path("/");
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
