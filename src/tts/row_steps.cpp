/*
 * Carries one row from the window's fields to its finished file. check_row() turns the fields into
 * a request, request_row() sends it and hands the audio to write_row(), and commit_and_report()
 * later renames the written file and tells the sink. A row's problem travels as a text to show,
 * while a RowFailure means that the run must end.
 */
#include "tts/row_steps.h"

#include <sys/stat.h>

#include <utility>

#include "common/text.h"
#include "service/catalogue.h"
#include "service/voice_service.h"

namespace batchtool {

// The first check that fails decides the message: with a blank key and a speech-to-speech model,
// only the key is reported. Each return sets exactly one member of RowCheck, so the caller can
// tell the three results apart.
RowCheck check_row(const RowParts& parts, const std::string& filename,
                   const std::string& output_directory) {
    // Trimmed before the test, so a key of nothing but spaces counts as empty, and the trimmed key
    // is the one sent.
    std::string key(trim(parts.fields.key_text()));
    if (key.empty()) return {.refusal = "Please enter your API key."};
    std::string voice_id = parts.voices.lookup(parts.fields.voice_text());
    if (voice_id.empty())
        return {.refusal = "Skipping row " + filename + ": Invalid voice selection."};
    std::string model_id = parts.fields.model_text();
    if (is_sts_model(model_id)) {
        return {.refusal = "Skipping row " + filename +
                           ": STS models are not allowed for TTS generation."};
    }
    if (output_directory.empty()) {
        // An empty output path names no folder to create, which ends the
        // caller's run; found before sending, since a request costs the user
        // service credit and its reply would have nowhere to go.
        return {.failure = RowFailure{
                    "no output folder is selected; choose one with \"Select Output Path\""}};
    }
    if (const auto problem = output_name_problem(filename)) {
        return {.refusal = "Skipping row " + filename + ": " + *problem};
    }
    return {.request = RowRequest{std::move(voice_id), std::move(key), std::move(model_id)}};
}

RowOutcome request_row(const VoiceService& service, const RowRequest& request,
                       const std::string& filename, const std::string& text,
                       const std::string& output_directory, FolderSync folder_sync,
                       const BusyObserver& on_busy, const BeforeRetry& before_retry) {
    const Result<std::string> reply = service.text_to_speech(
        request.voice_id, request.key, text, request.model_id, on_busy, before_retry);
    if (!reply) return request_failed(filename, reply.error());
    return write_row(*reply, filename, output_directory, folder_sync);
}

RowOutcome request_failed(const std::string& filename, const std::string& error) {
    return {.failure_text = "Error generating audio for row " + filename + ": " + error};
}

RowOutcome write_row(std::string_view audio, const std::string& filename,
                     const std::string& output_directory, FolderSync folder_sync) {
    auto written = write_audio_file(audio, output_directory, filename, folder_sync);
    if (!written) {
        // A problem with the output folder would meet the next rows too, so it ends the run;
        // another save error is shown for this row alone. Both set `replied`, because audio did
        // arrive and RowsInFlight counts that towards its limit.
        if (written.error().kind == SaveFailure::Kind::output_folder)
            return {.failure = RowFailure{written.error().description}, .replied = true};
        return {.failure_text = "Error saving audio file: " + written.error().description,
                .replied = true};
    }
    return {.written = std::move(*written), .replied = true};
}

// Keeps `last_` without a lock, so calls on one clock must not overlap; RowsInFlight makes them
// under its mutex.
timespec PutInPlaceClock::next() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // When the system clock stands still or was set back, the result is one nanosecond past the
    // last one. After 100 s and 999,999,999 ns, the nanoseconds reach 1,000,000,000 and carry
    // over, giving 101 s and 0 ns.
    if (now.tv_sec < last_.tv_sec || (now.tv_sec == last_.tv_sec && now.tv_nsec <= last_.tv_nsec)) {
        now = last_;
        if (++now.tv_nsec == 1'000'000'000) {
            now.tv_nsec = 0;
            ++now.tv_sec;
        }
    }
    last_ = now;
    return now;
}

Status put_in_place(ReplacementFile& file, PutInPlaceClock& clock) {
    // The content was written when its reply came, which for rows sent
    // together is in no particular order; the rename keeps that time.
    const timespec at = clock.next();
    // Access and modification time, in that order, set through the open descriptor before the
    // rename.
    const timespec times[2] = {at, at};
    ::futimens(file.fd(), times);  // best effort: the file is whole either way
    return file.commit();
}

void commit_and_report(RowSink& sink, ReplacementFile& file, const std::string& filename,
                       const std::string& text, PutInPlaceClock& clock) {
    // A failed commit returns before update_log(), so the log gains no entry for a file that was
    // not put in place.
    if (const Status committed = put_in_place(file, clock); !committed) {
        sink.show_result("Error saving audio file: " + committed.error());
        return;
    }
    sink.show_result("Audio file " + filename + ".wav saved successfully!");
    sink.update_log(with_wav(filename), text);
}

std::string row_wait_text(const BusyWait& wait, const std::string& filename) {
    return busy_wait_text(wait, "trying row " + filename);
}

}  // namespace batchtool
