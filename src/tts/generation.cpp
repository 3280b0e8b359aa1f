/*
 * Turns one text into one WAV file, either from the window's fields or for a row handed in by the
 * caller. The first path checks the fields before sending, then leaves decoding, writing and
 * renaming to a single save_audio_file() call. The row path goes through check_row(),
 * request_row() and commit_and_report() in that order, and stops at the first step that yields
 * nothing to pass on.
 */
#include "tts/generation.h"

#include <string>

#include "common/text.h"
#include "service/busy_retry.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "tts/audio_file.h"
#include "tts/row_steps.h"

namespace batchtool {

void generate_audio(GenerationHost& host) {
    if (is_sts_model(host.model_text())) {
        host.show_warning("Warning",
                          "You have selected a language model containing 'sts'. Please select a "
                          "TTS compatible language model before generating text-to-speech audio.");
        return;
    }
    // The folder is copied before the request goes out, so an edit made in the window meanwhile
    // cannot redirect the reply.
    const std::string text = host.input_text();
    const std::string voice_name = host.voice_text();
    const std::string model_id = host.model_text();
    const std::string output_directory = host.output_path_text();
    std::string filename = host.output_filename_text();
    const std::string key(trim(host.key_text()));

    if (key.empty()) {
        host.show_result("Please enter your API key.");
        return;
    }
    if (const Status saved = host.save_api_key(key); !saved) {
        // The key stays in the field; the generation goes on with it.
        host.show_warning("Error", "The API key could not be saved: " + saved.error());
    }
    if (text.empty()) {
        host.show_result("Please enter some text.");
        return;
    }
    const std::string voice_id = host.voices().lookup(voice_name);
    if (voice_id.empty()) {
        host.show_result("Invalid voice selection.");
        return;
    }
    if (model_id.empty()) {
        host.show_result("Invalid model selection.");
        return;
    }
    if (output_directory.empty()) {
        // Refused before sending: the request costs the user service credit
        // and its reply would have no folder to go to.
        host.show_result("Please select an output path.");
        return;
    }
    // The default is filled in before the name check, so typed and generated names pass the same
    // test, and the save and the log use one name.
    if (filename.empty()) filename = "output_" + timestamp_text(host.now());
    if (const auto problem = output_name_problem(filename)) {
        host.show_result(*problem);
        return;
    }

    const Result<std::string> reply =
        host.service().text_to_speech(voice_id, key, text, model_id, [&](const BusyWait& wait) {
            host.show_result(busy_wait_text(wait, "trying"));
        });
    if (!reply) {
        host.show_result("Error generating audio: " + reply.error());
        return;
    }
    // A reply that cannot be decoded comes back as a failure here, although its bytes have been
    // put at the target; it gets the error message and no log entry.
    const auto saved = save_audio_file(*reply, output_directory, filename);
    if (!saved) {
        host.show_result("Error saving audio file: " + saved.error().description);
        return;
    }
    host.show_result("Audio file saved successfully!");
    host.update_log(with_wav(filename), text);
}

// Only a RowFailure comes back as an error. A refused row, a failed request or a failed commit is
// shown through the host and still returns success, so the return value does not tell whether a
// file was written.
std::expected<void, RowFailure> generate_audio_from_row(GenerationHost& host,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory) {
    const RowCheck check = check_row(host, filename, output_directory);
    if (check.failure) return std::unexpected(*check.failure);
    if (!check.request) {
        host.show_result(check.refusal);
        return {};
    }
    RowOutcome outcome =
        request_row(host, *check.request, filename, input_text, output_directory,
                    FolderSync::each_file,
                    [&](const BusyWait& wait) { host.show_result(row_wait_text(wait, filename)); });
    // Tested before `written`, which is unset for a failure too; the other order would show
    // failure_text and return success.
    if (outcome.failure) return std::unexpected(*outcome.failure);
    if (!outcome.written) {
        host.show_result(outcome.failure_text);
        return {};
    }
    commit_and_report(host, outcome.written->file, filename, input_text);
    return {};
}

}  // namespace batchtool
