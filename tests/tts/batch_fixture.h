#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/executor.h"
#include "fake_tts_window.h"
#include "probes/tts_probes.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "support/core_event_loop.h"
#include "support/stand_in_service.h"
#include "support/temp_folder.h"
#include "tts/generations.h"

namespace batchtool::testing {

inline const std::string COMPLETED = "Batch generation completed successfully!";
inline const std::string TTS_PATH = "/v1/text-to-speech/";

// True once `done` holds; false when a minute passes first, which only keeps
// a broken build from hanging the run.
inline bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// "The voice service asked to wait (HTTP 429): trying row a again in 2 s."
inline std::string row_wait(const std::string& row, long status, long seconds) {
    return "The voice service asked to wait (HTTP " + std::to_string(status) + "): trying row " +
           row + " again in " + std::to_string(seconds) + " s.";
}

inline std::string saved(const std::string& row) {
    return "Audio file " + row + ".wav saved successfully!";
}

// Text-to-speech as the program owns it, without a window: the owner of the
// generations with its workers, a fake window, and the HTTPS stand-in. The
// service's busy waits are noted, not slept.
class BatchFixture : public ::testing::Test {
  protected:
    BatchFixture() {
        core_event_loop();
        voices.replace({{"Rachel", "voice-rachel-01"}, {"Adam", "voice-adam-02"}});
        window.set([this](FakeTtsWindow::Fields& f) { f.output_path = out().string(); });
        ServiceConfig config = service.config();
        config.busy_retry.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(waits_mutex_);
            waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        };
        voice_service = std::make_unique<VoiceService>(std::move(config));
    }

    void TearDown() override {
        // A test that failed half-way must not leave a run behind a gate or
        // at the pause.
        service.set_gated(false);
        service.hold_texts({});
        service.hold_text(std::nullopt);
        if (generations_ && paused_) generations_->toggle_pause();
        for (int i = 0; i < window.picker_waiting(); ++i) window.answer_picker(std::nullopt);
        EXPECT_TRUE(eventually([&] { return workers.running() == 0; }))
            << workers.running() << " workers still running at the end of the test";
    }

    // The owner, made at the first use with the test's pacing.
    Generations& generations() {
        if (!generations_) {
            generations_ = std::make_unique<Generations>(Generations::Parts{
                *voice_service, voices, window, clock, window, window, workers, pacing});
        }
        return *generations_;
    }
    void toggle_pause() { paused_ = generations().toggle_pause(); }

    std::filesystem::path out() const { return folder.path() / "out"; }

    std::filesystem::path write_csv(const std::string& content,
                                    const std::string& name = "rows.csv") {
        const std::filesystem::path file = folder.path() / name;
        write_file(file, content);
        return file;
    }

    // A run of `csv`, its picker answered with it; null when it did not start.
    std::shared_ptr<const BatchRun> start_run(const std::string& csv,
                                              const std::string& name = "rows.csv") {
        window.answer_picker(write_csv(csv, name).string());
        auto started = generations().start_batch();
        EXPECT_TRUE(started) << started.error();
        return started ? *started : nullptr;
    }
    // True once the run has ended.
    bool ended(const std::shared_ptr<const BatchRun>& run) {
        return run && eventually([&] { return BatchRunProbe::ended(*run); });
    }

    std::size_t tts_requests() const { return service.count("POST", TTS_PATH); }

    // The texts of the text-to-speech requests, in the order received.
    std::vector<std::string> sent_texts() const {
        std::vector<std::string> texts;
        for (const auto& r : service.requests()) {
            if (!r.path.starts_with(TTS_PATH)) continue;
            const auto start = r.body.find("\"text\": \"") + 9;
            texts.push_back(r.body.substr(start, r.body.find("\", \"model_id\"") - start));
        }
        return texts;
    }
    std::vector<std::string> sorted_sent_texts() const {
        std::vector<std::string> texts = sent_texts();
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    std::vector<long long> waits() {
        std::lock_guard lock(waits_mutex_);
        return waits_;
    }

    std::size_t part_files() const {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(out(), ec))
            count += entry.path().extension() == ".part";
        return count;
    }

    TempFolder folder;
    StandInService service;
    VoiceMap voices;
    std::unique_ptr<VoiceService> voice_service;
    FakeTtsWindow window;
    BatchPacing pacing;  // as the program has it, unless a test pins it
    Clock clock = system_clock();
    QObject owner;
    Executor workers{&owner};

  private:
    std::unique_ptr<Generations> generations_;
    bool paused_ = false;
    std::mutex waits_mutex_;
    std::vector<long long> waits_;
};

}  // namespace batchtool::testing
