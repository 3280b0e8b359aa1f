#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/timestamp.h"
#include "tts/audio_file.h"
#include "tts/in_flight_limit.h"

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
    // The batch's thread waits (at a pause, for room for another row, or for
    // a row's turn) with `rows_sent` rows of its run sent, and goes on again:
    // nothing more of the run is sent in between. Called on that thread.
    virtual void batch_waits(std::size_t rows_sent) { (void)rows_sent; }
    virtual void batch_goes_on() {}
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

// Text-to-speech of one text into `{output_directory}/{filename}.wav`, as a
// batch does it for one row; used by regeneration from the log. The file is
// in place and reported on return.
std::expected<void, RowFailure> generate_audio_from_row(GenerationHost& host,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory);

// One CSV batch run: dialog, whole file read, then the rows in file order.
// Several rows may have their request out at once (as `pacing` and the
// service allow); what the user sees of the rows follows in file order.
void batch_generate(GenerationHost& host, const BatchPacing& pacing = {});

// For the close sequence, on the UI thread: every batch run under way puts in
// place at once each row whose audio has arrived (reported and logged as
// usual up to the first row still out, without a report after it), and sends
// nothing more; replies that come later are not written. Waits only for
// files being written, never for the service.
void keep_delivered_rows();

}  // namespace batchtool
