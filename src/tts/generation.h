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
#include "tts/generation_host.h"
#include "tts/in_flight_limit.h"

namespace batchtool {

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

// The pause control of batch runs: flips `paused` and wakes the runs that
// wait on it between rows. Returns whether the runs are paused now.
bool toggle_batch_pause(std::atomic<bool>& paused);

}  // namespace batchtool
