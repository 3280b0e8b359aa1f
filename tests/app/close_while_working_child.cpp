// Runs the program with a generation that never gets its reply, then closes
// the window the way the window manager does. The process must end.
// With the argument "held-save", a save is also under way at the close: its
// temporary file is written and never committed.
// With "held-batch", a batch of rows a to e runs instead, in out/, and the
// service holds row b's reply: the window closes once a is in place and the
// audio of c, d and e has arrived.
// With "late-save", a save comes to its temporary file only after the close
// has swept them, and is still writing when the process ends.
#include <QtCore/qtestsupport_core.h>

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/program.h"
#include "app/prompter.h"
#include "common/file_io.h"
#include "probes/app_probe.h"
#include "service/list_fetches.h"
#include "support/stand_in_service.h"

using batchtool::testing::Misbehaviour;

// A save that stops halfway, as one does when the process ends under it.
void hold_a_save_open() {
    std::thread([] {
        std::filesystem::create_directories("out");
        auto file = batchtool::ReplacementFile::create("out/held.wav");
        if (!file || !file->append("RIFF half a file")) std::_Exit(122);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
}

// A save whose reply came just as the window closed: it reaches its
// temporary file once the close has run, and the process ends while it
// writes. go_and_wait() lets it go and returns once it has tried.
class LateSave {
  public:
    LateSave() {
        std::filesystem::create_directories("out");
        std::thread([this] {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return state_ == State::may_go; });
            }
            auto file = batchtool::ReplacementFile::create("out/late.wav");
            if (file) (void)file->append("RIFF half a file");
            {
                std::lock_guard lock(mutex_);
                state_ = State::tried;
            }
            changed_.notify_all();
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
    }
    void go_and_wait() {
        std::unique_lock lock(mutex_);
        state_ = State::may_go;
        changed_.notify_all();
        changed_.wait(lock, [this] { return state_ == State::tried; });
    }

  private:
    enum class State { waiting, may_go, tried };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::waiting;
};

// Answers the batch's file picker with rows.csv; no other box is shown.
class CsvPrompter final : public batchtool::Prompter {
  public:
    void information(const QString&, const QString&) override {}
    void warning(const QString&, const QString&) override {}
    void error(const QString&, const QString&) override {}
    bool ask_ok_cancel(const QString&, const QString&) override { return false; }
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    QString choose_folder() override { return {}; }
    QString choose_open_file(const QString&) override { return QStringLiteral("rows.csv"); }
};

std::size_t part_files() {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("out", ec))
        count += entry.path().extension() == ".part";
    return count;
}

bool save_is_held() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("out", ec)) {
        if (entry.path().extension() == ".part") return true;
    }
    return false;
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool held_save = argc > 1 && std::strcmp(argv[1], "held-save") == 0;
    const bool held_batch = argc > 1 && std::strcmp(argv[1], "held-batch") == 0;
    const bool late_save = argc > 1 && std::strcmp(argv[1], "late-save") == 0;
    if (held_save) hold_a_save_open();
    auto* late = late_save ? new LateSave : nullptr;  // dies with the process
    QApplication application(argc, argv);
    auto* service = new batchtool::testing::StandInService;  // dies with the process
    batchtool::AppOptions options;
    options.service = service->config();
    if (held_batch) {
        std::FILE* csv = std::fopen("rows.csv", "w");
        if (csv == nullptr) std::_Exit(123);
        std::fputs("a,one\nb,two\nc,three\nd,four\ne,five\n", csv);
        std::fclose(csv);
        service->hold_text("two");
        options.prompter = std::make_shared<CsvPrompter>();
    } else {
        service->set_misbehaviour(Misbehaviour::never_reply, "/v1/text-to-speech");
    }

    const int rc =
        batchtool::run_program(options, [service, held_save, held_batch](batchtool::App& app) {
            app.api_key.set(QStringLiteral("test-key"));
            // The lists arrive from a thread of their own.
            if (!QTest::qWaitFor([&] { return batchtool::AppProbe::list_fetches(app).out() == 0; },
                                 60'000))
                std::_Exit(124);
            app.voice_type.set(app.voice_combobox->itemText(0));
            app.language_model.set(QStringLiteral("tts_model"));
            app.output_path.set(QStringLiteral("out"));
            app.text_entry_box->setPlainText(QStringLiteral("hello"));
            if (held_batch) {
                app.start_batch_generate();
            } else {
                app.start_generate_audio();
            }
            auto* poll = new QTimer(&app);
            QObject::connect(
                poll, &QTimer::timeout, &app, [service, &app, poll, held_save, held_batch] {
                    if (service->count("POST", "/v1/text-to-speech") == 0) return;
                    if (held_save && !save_is_held()) return;
                    // a is in place; c, d and e have their audio, waiting behind b.
                    if (held_batch && (!std::filesystem::exists("out/a.wav") || part_files() < 3))
                        return;
                    poll->stop();
                    std::printf("request under way, closing\n");
                    std::fflush(stdout);
                    app.root->close();
                });
            poll->start(20);
        });
    // The window is closed and its close sequence has run.
    if (late != nullptr) late->go_and_wait();
    std::fflush(stdout);
    std::_Exit(rc);
}
