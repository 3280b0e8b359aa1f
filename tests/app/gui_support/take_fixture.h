#pragma once

#include <QCoreApplication>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_support/app_fixture.h"
#include "gui_support/test_prompter.h"
#include "probes/app_probe.h"
#include "support/audio_fixtures.h"
#include "support/mic_feeder.h"
#include "support/stand_in_service.h"

namespace batchtool::testing {

// Where the stand-in takes speech-to-speech requests, before the voice id.
inline const std::string STS_PATH = "/v1/speech-to-speech/";
// The listen button's two texts, the model the takes are made with, and the
// box that asks for such a model.
inline const QString START = QStringLiteral("Start Listening");
inline const QString STOP = QStringLiteral("Stop Listening");
inline const QString STS_MODEL = QStringLiteral("sts-standard-v1");
inline const TestPrompter::Box STS_WARNING{
    QStringLiteral("warning"), QStringLiteral("Warning"),
    QStringLiteral("Please select a language model that contains 'sts' before recording audio.")};

// A window test that makes takes through the window: the test feeds the one
// test microphone, and reads what reached the stand-in's speech-to-speech
// address.
class TakeTest : public AppTest {
  protected:
    // Every wait is a time-out against a hang, never a measure of speed; in
    // milliseconds, as QTest::qWaitFor takes it.
    static constexpr int kTakeLimit = 30'000;

    void SetUp() override {
        AppTest::SetUp();
        mic = std::make_unique<MicFeeder>();
    }
    // A conversion still at work is waited for; whatever a test left
    // running is closed before the feeder goes.
    void TearDown() override {
        if (app) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return AppProbe::workers_running(*app) == 0; }, kTakeLimit))
                << "workers still running: " << AppProbe::workers_running(*app);
        }
        app.reset();
        mic.reset();
        AppTest::TearDown();
    }

    // A window with the lists fetched, the voice Rachel and an STS model.
    App& ready_app(AppOptions options) {
        App& a = start_app(std::move(options));
        a.api_key.set(QStringLiteral("test-key"));
        EXPECT_TRUE(lists_fetched());
        a.voice_type.set(QStringLiteral("Rachel"));
        a.language_model.set(STS_MODEL);
        service->clear_requests();
        return a;
    }
    App& ready_app() { return ready_app(default_options()); }

    void press_listen() { QTest::mouseClick(app->toggle_button, Qt::LeftButton); }
    QString button() const { return app->toggle_button->text(); }
    bool closed() {
        return QTest::qWaitFor([&] { return !AppProbe::is_capture_open(*app); }, kTakeLimit);
    }
    // True once every take has been handed over to its conversion or dropped
    // and no worker runs, and what they posted to the UI thread has run: from
    // then on nothing more of a take can reach the service, the log or a box.
    // A check that something did not happen waits for this, never for a time.
    bool settled() {
        if (!QTest::qWaitFor(
                [&] {
                    return AppProbe::takes_held(*app) == 0 && AppProbe::workers_running(*app) == 0;
                },
                kTakeLimit))
            return false;
        QCoreApplication::processEvents();
        return true;
    }

    std::vector<RecordedRequest> sts_requests() const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : service->requests()) {
            if (r.method == "POST" && r.path.starts_with(STS_PATH)) found.push_back(r);
        }
        return found;
    }
    static const RecordedPart* part(const RecordedRequest& request, const std::string& name) {
        for (const RecordedPart& p : request.parts) {
            if (p.name == name) return &p;
        }
        return nullptr;
    }
    static std::string file_bytes(const std::filesystem::path& file) {
        auto bytes = read_file(file);
        return bytes ? *bytes : "<unreadable: " + bytes.error() + ">";
    }

    std::unique_ptr<MicFeeder> mic;
};

}  // namespace batchtool::testing
