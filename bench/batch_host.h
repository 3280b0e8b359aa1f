#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "service/catalogue.h"
#include "service/voice_service.h"
#include "tts/batch_run.h"
#include "tts/generation_fields.h"
#include "tts/generation_sink.h"

namespace batchtool::bench {

// The window's part of a batch, without a window: the CSV is already chosen,
// nothing pauses, and reports are kept rather than shown.
class BenchHost final : public RowFields, public BatchSink {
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

    // One whole run on the calling thread.
    void run_batch(const BatchPacing& pacing = {}) {
        BatchRun(RowParts{service_, voices_, *this}, *this, controls_, pacing).run();
    }

    std::string key_text() const override { return fields_.key; }
    std::string voice_text() const override { return fields_.voice_name; }
    std::string model_text() const override { return fields_.model; }
    std::string output_path_text() const override { return output_folder_; }
    // Reports come from the run's thread and, for busy waits, its workers.
    void show_result(const std::string& text) override {
        std::lock_guard lock(mutex_);
        last_result = text;
        if (text.starts_with("Error")) ++failed;
    }
    void update_log(const std::string&, const std::string&) override { ++logged; }
    std::optional<std::string> choose_csv_file() override { return csv_file_; }
    void set_progress_maximum(std::int64_t) override {}
    void update_progress(std::int64_t, std::int64_t) override {}

    std::string last_result;
    int failed = 0;
    std::atomic<int> logged{0};

  private:
    const VoiceService& service_;
    Fields fields_;
    VoiceMap voices_;
    std::string csv_file_, output_folder_;
    std::mutex mutex_;
    BatchControls controls_;
};

}  // namespace batchtool::bench
