// Runs the program with a generation that never gets its reply, then closes
// the window the way the window manager does. The process must end.
#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "support/stand_in_service.h"

using batchtool::testing::Misbehaviour;

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    auto* service = new batchtool::testing::StandInService;  // dies with the process
    service->set_misbehaviour(Misbehaviour::never_reply, "/v1/text-to-speech");

    batchtool::AppOptions options;
    options.service = service->config();
    const int rc = batchtool::run_program(options, [service](batchtool::App& app) {
        app.api_key.set(QStringLiteral("test-key"));
        app.voice_type.set(app.voice_combobox->itemText(0));
        app.language_model.set(QStringLiteral("tts_model"));
        app.output_path.set(QStringLiteral("out"));
        app.text_entry_box->setPlainText(QStringLiteral("hello"));
        app.start_generate_audio();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [service, &app, poll] {
            if (service->count("POST", "/v1/text-to-speech") == 0) return;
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
