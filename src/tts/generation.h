#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "common/timestamp.h"
#include "tts/audio_file.h"

namespace batchtool {

class VoiceService;
class VoiceMap;

// What a generation needs from the window. Every member may be called from a
// worker thread: reads return the current text of a field, and reports are
// posted to the UI thread.
class GenerationHost {
public:
    virtual ~GenerationHost() = default;

    virtual std::string key_text() const = 0;
    virtual std::string voice_text() const = 0;
    virtual std::string model_text() const = 0;
    virtual std::string output_path_text() const = 0;
    virtual std::string output_filename_text() const = 0;
    virtual std::string input_text() const = 0;  // the whole text box

    virtual const VoiceService& service() const = 0;
    virtual const VoiceMap& voices() const = 0;
    virtual std::chrono::system_clock::time_point now() const = 0;

    virtual void show_result(const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual Status save_api_key(const std::string& key) = 0;
    virtual void update_log(const std::string& filename, const std::string& text) = 0;

    // Batches.
    // Shows the open-file dialog on the UI thread and waits; nullopt when cancelled.
    virtual std::optional<std::string> choose_csv_file() = 0;
    virtual void set_progress_maximum(std::int64_t total_chars) = 0;
    virtual void update_progress(std::int64_t processed_chars, std::int64_t total_chars) = 0;
    virtual std::atomic<bool>& batch_paused() = 0;
    virtual std::atomic<std::int64_t>& total_chars() = 0;
    virtual std::atomic<std::int64_t>& processed_chars() = 0;
};

// A typed text into one WAV file; the checks come in a fixed order and the
// first that fails ends the generation with its own message.
void generate_audio(GenerationHost& host);

// Outcome of one row that its caller must act on: the output folder could not
// be created, which ends a whole batch run.
struct RowFailure {
    std::string description;
};

// A batch's last saved row, finished behind the next row's request: its file
// is synced, renamed into place and reported on a thread of its own, so that
// the sync's wait overlaps the next request instead of adding to it. Every
// report of a later row waits for it first, so reports keep the rows' order.
// The folder is not synced per file: the batch syncs it when it pauses and
// when it ends.
class SyncBehind final {
public:
    // `saved` runs after a saved row's reports, on the finishing thread.
    SyncBehind(GenerationHost& host, std::function<void(const std::string& text)> saved);
    ~SyncBehind();
    SyncBehind(const SyncBehind&) = delete;
    SyncBehind& operator=(const SyncBehind&) = delete;

    // Waits for the previous row to finish, then finishes this one behind.
    void start(WrittenAudioFile written, std::string filename, std::string text);
    // Waits until the last row started is in place and reported.
    void wait();
    // A later row's report: after the last row started has been reported.
    void show_result(const std::string& text);
    // True while a started row for `target` may still be unrenamed.
    bool holds(const std::filesystem::path& target) const;
    // How many rows start() has taken, finished or not.
    std::size_t rows_taken() const { return rows_taken_; }

private:
    struct Row {
        WrittenAudioFile written;
        std::string filename;
        std::string text;
    };
    void finish(Row& row);

    GenerationHost& host_;
    std::function<void(const std::string&)> saved_;
    std::optional<Row> row_;
    std::thread finisher_;
    std::size_t rows_taken_ = 0;
};

// Text-to-speech of one text into `{output_directory}/{filename}.wav`, used by
// batch runs and by regeneration from the log. A batch hands the saved file
// to `behind`; without it the file is in place and reported on return.
std::expected<void, RowFailure> generate_audio_from_row(GenerationHost& host,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory,
                                                        SyncBehind* behind = nullptr);

// One CSV batch run: dialog, whole file read, then one row at a time.
void batch_generate(GenerationHost& host);

}  // namespace batchtool
