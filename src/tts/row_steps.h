#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/busy_retry.h"
#include "tts/audio_file.h"
#include "tts/generation.h"

namespace batchtool {

// The steps of one row's generation, shared by a batch run and regeneration
// from the log: check, request, write beside the target, put in place and
// report.

inline std::string with_wav(const std::string& name) { return name + ".wav"; }

// Why a typed name cannot become one file in the output folder, found before
// the paid request is sent; nullopt when it can. A NUL would cut the path
// short and save over another file; a "/" would reach into another folder.
std::optional<std::string> output_name_problem(std::string_view name);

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

RowCheck check_row(GenerationHost& host, const std::string& filename,
                   const std::string& output_directory);

// What a sent row came to, before it is put in place and reported.
struct RowOutcome {
    std::optional<WrittenAudioFile> written;  // the rewrite, beside its target
    std::string failure_text;                 // shown instead when nothing was written
    std::optional<RowFailure> failure;        // ends a run
    bool replied = false;                     // the service sent audio
};

RowOutcome request_row(GenerationHost& host, const RowRequest& request,
                       const std::string& filename, const std::string& text,
                       const std::string& output_directory, FolderSync folder_sync,
                       const BusyObserver& on_busy, const BeforeRetry& before_retry = {});

// Puts a written row file in place and says how that went on the result
// line and, when saved, in the log.
void commit_and_report(GenerationHost& host, ReplacementFile& file, const std::string& filename,
                       const std::string& text);

// "The voice service asked to wait (HTTP 429): trying row {filename} again in N s."
std::string row_wait_text(const BusyWait& wait, const std::string& filename);

}  // namespace batchtool
