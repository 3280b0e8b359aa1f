#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "tts/generation_fields.h"
#include "tts/generation_sink.h"

namespace batchtool::testing {

// The window as text-to-speech sees it, without widgets: fields the test sets
// (also while a run goes on), a CSV picker the test answers, and everything
// it is told, in the order told. Called from worker threads, as the real one.
class FakeTtsWindow final : public GenerationFields, public GenerationSink, public BatchSink {
  public:
    struct Fields {
        std::string key = "test-key";
        std::string voice = "Rachel";
        std::string model = "tts-standard-v1";
        std::string output_path;
        std::string output_filename;
        std::string text;
    };

    void set(const std::function<void(Fields&)>& change) {
        std::lock_guard lock(mutex_);
        change(fields_);
    }

    // The picker's next answer, one per run in the order they ask; nullopt
    // cancels it. A run that asks with no answer queued waits for one.
    void answer_picker(std::optional<std::string> csv_file) {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(csv_file));
        }
        changed_.notify_all();
    }
    // Runs waiting at the picker for an answer.
    int picker_waiting() const {
        std::lock_guard lock(mutex_);
        return picker_waiting_;
    }
    void fail_key_saves_with(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        key_save_failure_ = std::move(failure);
    }

    // Everything told so far, one line each: a result line's text as it is,
    // "log: {filename} - {text}", "warning: {title}: {text}",
    // "maximum: {total}", "progress: {processed}/{total}".
    std::vector<std::string> told() const {
        std::lock_guard lock(mutex_);
        return told_;
    }
    // Only the result lines, or only the log rows.
    std::vector<std::string> results() const { return told_starting(""); }
    std::vector<std::string> log_rows() const { return told_starting("log: "); }
    std::vector<std::string> progress() const { return told_starting("progress: "); }
    std::vector<std::string> saved_keys() const {
        std::lock_guard lock(mutex_);
        return saved_keys_;
    }

    std::string key_text() const override { return read(&Fields::key); }
    std::string voice_text() const override { return read(&Fields::voice); }
    std::string model_text() const override { return read(&Fields::model); }
    std::string output_path_text() const override { return read(&Fields::output_path); }
    std::string output_filename_text() const override { return read(&Fields::output_filename); }
    std::string input_text() const override { return read(&Fields::text); }

    void show_result(const std::string& text) override { tell(text); }
    void update_log(const std::string& filename, const std::string& text) override {
        tell("log: " + filename + " - " + text);
    }
    void show_warning(const std::string& title, const std::string& text) override {
        tell("warning: " + title + ": " + text);
    }
    Status save_api_key(const std::string& key) override {
        std::lock_guard lock(mutex_);
        saved_keys_.push_back(key);
        if (key_save_failure_) return failure(*key_save_failure_);
        return {};
    }
    std::optional<std::string> choose_csv_file() override {
        std::unique_lock lock(mutex_);
        ++picker_waiting_;
        changed_.wait(lock, [this] { return !answers_.empty(); });
        --picker_waiting_;
        std::optional<std::string> answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }
    void set_progress_maximum(std::int64_t total) override {
        tell("maximum: " + std::to_string(total));
    }
    void update_progress(std::int64_t processed, std::int64_t total) override {
        tell("progress: " + std::to_string(processed) + "/" + std::to_string(total));
    }

  private:
    // Result lines are the lines of no other kind.
    std::vector<std::string> told_starting(const std::string& prefix) const {
        static const std::vector<std::string> kinds = {
            "log: ", "warning: ", "maximum: ", "progress: "};
        std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        for (const std::string& line : told_) {
            bool other_kind = false;
            for (const std::string& kind : kinds)
                other_kind = other_kind || (kind != prefix && line.starts_with(kind));
            if (!other_kind && line.starts_with(prefix))
                lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }
    std::string read(std::string Fields::* field) const {
        std::lock_guard lock(mutex_);
        return fields_.*field;
    }
    void tell(std::string line) {
        std::lock_guard lock(mutex_);
        told_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Fields fields_;
    std::deque<std::optional<std::string>> answers_;
    int picker_waiting_ = 0;
    std::optional<std::string> key_save_failure_;
    std::vector<std::string> saved_keys_;
    std::vector<std::string> told_;
};

}  // namespace batchtool::testing
