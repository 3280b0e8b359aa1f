#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace batchtool {

// What a row's generation tells the window: its outcome on the result line
// and, once its file is in place, its row in the output log. Called from
// worker threads; what is told is handed to the UI thread, in the order told,
// without waiting for it.
class RowSink {
  public:
    virtual ~RowSink() = default;

    virtual void show_result(const std::string& text) = 0;
    virtual void update_log(const std::string& filename, const std::string& text) = 0;
};

// What a typed text's generation tells besides, and the key save it asks for.
// (RowSink is a virtual base: one object may serve as both sinks below.)
class GenerationSink : public virtual RowSink {
  public:
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    // Keeps the key in the credential store; waits for the store's answer.
    virtual Status save_api_key(const std::string& key) = 0;
};

// What a batch run tells besides, and the one question it asks.
class BatchSink : public virtual RowSink {
  public:
    // The open-file picker for the run's CSV file, shown by the UI thread
    // while the run waits for the answer; nullopt when it was cancelled.
    virtual std::optional<std::string> choose_csv_file() = 0;
    virtual void set_progress_maximum(std::int64_t total_chars) = 0;
    virtual void update_progress(std::int64_t processed_chars, std::int64_t total_chars) = 0;
};

}  // namespace batchtool
