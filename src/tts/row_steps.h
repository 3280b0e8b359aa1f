#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_file.h"
#include "service/busy_retry.h"
#include "tts/generation.h"
#include "tts/generation_fields.h"
#include "tts/generation_sink.h"

namespace batchtool {

// The steps of one row's generation, shared by a batch run and regeneration
// from the log: check, request, write beside the target, put in place and
// report.

inline std::string with_wav(const std::string& name) { return name + ".wav"; }

// What a row that passed the row generation's checks sends.
struct RowRequest {
    std::string voice_id, key, model_id;
};

// The row generation's checks, in their order: the request to send, or the
// refusal to report, or the failure that ends a run.
struct RowCheck {
    std::optional<RowRequest> request;
    std::string refusal;
    std::optional<RowFailure> failure;
};

// Reads the key, the voice and the model now.
RowCheck check_row(const RowParts& parts, const std::string& filename,
                   const std::string& output_directory);

// What a sent row came to, before it is put in place and reported.
struct RowOutcome {
    std::optional<WrittenAudioFile> written;  // the rewrite, beside its target
    std::string failure_text;                 // shown instead when nothing was written
    std::optional<RowFailure> failure;        // ends a run
    bool replied = false;                     // the service sent audio
};

// The row's request and the writing of its reply: request_failed() or
// write_row().
RowOutcome request_row(const VoiceService& service, const RowRequest& request,
                       const std::string& filename, const std::string& text,
                       const std::string& output_directory, FolderSync folder_sync,
                       const BusyObserver& on_busy, const BeforeRetry& before_retry = {});

// The outcome of a row whose request failed with `error`.
RowOutcome request_failed(const std::string& filename, const std::string& error);

// A row's reply written beside its target, or the failure to write it.
RowOutcome write_row(std::string_view audio, const std::string& filename,
                     const std::string& output_directory, FolderSync folder_sync);

// Modification times for files put in place one after another: the time of
// each put, and always later than the one before, so that a folder sorted by
// date lists the files in the order they were put in place, whatever order
// their content was written in.
class PutInPlaceClock final {
  public:
    timespec next();

  private:
    timespec last_{};
};

// Commits a written row file with the modification time `clock` gives.
Status put_in_place(ReplacementFile& file, PutInPlaceClock& clock);

// Puts a written row file in place and says how that went on the result
// line and, when saved, in the log.
void commit_and_report(RowSink& sink, ReplacementFile& file, const std::string& filename,
                       const std::string& text, PutInPlaceClock& clock);

// "The voice service asked to wait (HTTP 429): trying row {filename} again in N s."
std::string row_wait_text(const BusyWait& wait, const std::string& filename);

}  // namespace batchtool
