/*
 * Answers what a batch asks of its user interface from values fixed at construction, and records
 * what the batch reports back. A benchmark builds one host per batch, passes it to batch_generate
 * and reads the public results once that call has returned; nothing resets them, so a host is good
 * for one batch. Result texts are stored under a mutex, while the log count, the pause flag and
 * the character totals are atomics, because worker threads may report too.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "service/catalogue.h"
#include "service/voice_service.h"
#include "tts/generation.h"

namespace batchtool::bench {

// The window's part of a batch, without a window: the CSV is already chosen,
// nothing pauses, and reports are kept rather than shown.
class BenchHost final : public GenerationHost {
public:
    struct Fields {
        std::string key, voice_name, voice_id, model;
    };

    // The service is held by reference and must outlive the host; the strings are moved in and
    // belong to it.
    BenchHost(const VoiceService& service, std::string csv_file, std::string output_folder,
              Fields fields)
        : service_(service),
          fields_(std::move(fields)),
          csv_file_(std::move(csv_file)),
          output_folder_(std::move(output_folder)) {
        // Reads fields_, not the parameter, which has been moved from by now.
        voices_.replace({{fields_.voice_name, fields_.voice_id}});
    }

    std::string key_text() const override { return fields_.key; }
    std::string voice_text() const override { return fields_.voice_name; }
    std::string model_text() const override { return fields_.model; }
    std::string output_path_text() const override { return output_folder_; }
    std::string output_filename_text() const override { return {}; }
    std::string input_text() const override { return {}; }
    const VoiceService& service() const override { return service_; }
    const VoiceMap& voices() const override { return voices_; }
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
    // Reports come from the run's thread and, for busy waits, its workers.
    void show_result(const std::string& text) override {
        // Covers both the text and the failure count, so reports from two threads cannot mix.
        std::lock_guard lock(mutex_);
        last_result = text;
        // Counted separately because a later report replaces last_result, which would hide an
        // earlier error.
        if (text.starts_with("Error")) ++failed;
    }
    // Takes no lock of its own: show_result locks the mutex, and std::mutex must not be locked
    // twice by one thread.
    void show_warning(const std::string&, const std::string& text) override { show_result(text); }
    Status save_api_key(const std::string&) override { return {}; }
    // Counts calls and drops their text, so the benchmark can compare the total with its number of
    // rows.
    void update_log(const std::string&, const std::string&) override { ++logged; }
    std::optional<std::string> choose_csv_file() override { return csv_file_; }
    void set_progress_maximum(std::int64_t) override {}
    void update_progress(std::int64_t, std::int64_t) override {}
    // Hands out the host's own flag, which starts false and is not set by anything in this class.
    std::atomic<bool>& batch_paused() override { return paused_; }
    std::atomic<std::int64_t>& total_chars() override { return total_; }
    std::atomic<std::int64_t>& processed_chars() override { return processed_; }

    std::string last_result;
    int failed = 0;
    std::atomic<int> logged{0};

private:
    const VoiceService& service_;
    Fields fields_;
    VoiceMap voices_;
    std::string csv_file_, output_folder_;
    std::mutex mutex_;
    std::atomic<bool> paused_{false};
    std::atomic<std::int64_t> total_{0}, processed_{0};
};

}  // namespace batchtool::bench
