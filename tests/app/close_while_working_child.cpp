// Runs the program with a generation that never gets its reply, then closes
// the window the way the window manager does. The process must end.
// With the argument "held-save", a save is also under way at the close: its
// temporary file is written and never committed.
#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/program.h"
#include "common/file_io.h"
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
    if (held_save) hold_a_save_open();
    QApplication application(argc, argv);
    auto* service = new batchtool::testing::StandInService;  // dies with the process
    service->set_misbehaviour(Misbehaviour::never_reply, "/v1/text-to-speech");

    batchtool::AppOptions options;
    options.service = service->config();
    const int rc = batchtool::run_program(options, [service, held_save](batchtool::App& app) {
        app.api_key.set(QStringLiteral("test-key"));
        app.voice_type.set(app.voice_combobox->itemText(0));
        app.language_model.set(QStringLiteral("tts_model"));
        app.output_path.set(QStringLiteral("out"));
        app.text_entry_box->setPlainText(QStringLiteral("hello"));
        app.start_generate_audio();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [service, &app, poll, held_save] {
            if (service->count("POST", "/v1/text-to-speech") == 0) return;
            if (held_save && !save_is_held()) return;
            poll->stop();
            std::printf("request under way, closing\n");
            std::fflush(stdout);
            app.root->close();
        });
        poll->start(20);
    });
    std::fflush(stdout);
    std::_Exit(rc);
}
