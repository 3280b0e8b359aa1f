#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "tts/generation_fields.h"
#include "tts/generation_sink.h"

class QLabel;
class QProgressBar;

namespace batchtool {

class Field;
class Prompter;
class RequestHost;
class Executor;

// The window's side of text-to-speech: the fields that generations and batch
// runs read, and what they tell, handed to the UI thread through the App's
// workers in the order told. Called from worker threads.
class TtsWindow final : public GenerationFields, public GenerationSink, public BatchSink {
  public:
    struct Parts {
        RequestHost& window;  // the App: the request fields, the result line, the log
        const Field& output_path;
        const Field& text;  // the text box's mirror
        const Executor& workers;
        Prompter& prompter;
        QProgressBar& progress_bar;
        QLabel& progress_label;
        std::function<Status(const std::string&)> save_api_key;
    };

    explicit TtsWindow(Parts parts) : parts_(std::move(parts)) {}

    std::string key_text() const override;
    std::string voice_text() const override;
    std::string model_text() const override;
    std::string output_path_text() const override;
    std::string output_filename_text() const override;
    std::string input_text() const override;

    void show_result(const std::string& text) override;
    void update_log(const std::string& filename, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    Status save_api_key(const std::string& key) override;
    std::optional<std::string> choose_csv_file() override;
    void set_progress_maximum(std::int64_t total_chars) override;
    void update_progress(std::int64_t processed_chars, std::int64_t total_chars) override;

  private:
    Parts parts_;
};

}  // namespace batchtool
