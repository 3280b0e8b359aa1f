#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "service/request_host.h"

namespace batchtool {

// What a generation needs from the window beyond any request's host; called
// from worker threads like the rest.
class GenerationHost : public RequestHost {
public:
    virtual std::string output_path_text() const = 0;
    virtual std::string input_text() const = 0;  // the whole text box

    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual Status save_api_key(const std::string& key) = 0;

    // Batches.
    // Shows the open-file dialog on the UI thread and waits; nullopt when cancelled.
    virtual std::optional<std::string> choose_csv_file() = 0;
    virtual void set_progress_maximum(std::int64_t total_chars) = 0;
    virtual void update_progress(std::int64_t processed_chars, std::int64_t total_chars) = 0;
    virtual std::atomic<bool>& batch_paused() = 0;
    // The batch's thread waits (at a pause, for room for another row, or for
    // a row's turn) with `rows_sent` rows of its run sent, and goes on again:
    // nothing more of the run is sent in between. Called on that thread.
    virtual void batch_waits(std::size_t rows_sent) { (void)rows_sent; }
    virtual void batch_goes_on() {}
    virtual std::atomic<std::int64_t>& total_chars() = 0;
    virtual std::atomic<std::int64_t>& processed_chars() = 0;
};

}  // namespace batchtool
