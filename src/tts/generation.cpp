/*
 * Turns one text into one audio file, the text being either typed in the window or handed over as
 * a row. Both paths check their input first, then ask the service, then save the reply and tell
 * the sink. generate_audio() makes its own checks and shows each failure itself, while
 * generate_audio_from_row() leaves the work to the row steps and returns only the failures its
 * caller must act on.
 */
#include "tts/generation.h"

#include <string>

#include "audio/audio_file.h"
#include "common/text.h"
#include "service/busy_retry.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "tts/row_steps.h"

namespace batchtool {

void generate_audio(const GenerationParts& parts, GenerationSink& sink) {
    const GenerationFields& fields = parts.fields;
    if (is_sts_model(fields.model_text())) {
        sink.show_warning("Warning",
                          "You have selected a language model containing 'sts'. Please select a "
                          "TTS compatible language model before generating text-to-speech audio.");
        return;
    }
    // Copied before the request goes out, so edits made in the window meanwhile change neither
    // what is sent nor where it is saved.
    const std::string text = fields.input_text();
    const std::string voice_name = fields.voice_text();
    const std::string model_id = fields.model_text();
    const std::string output_directory = fields.output_path_text();
    std::string filename = fields.output_filename_text();
    // A key of blanks alone counts as missing, and the trimmed form is what gets saved and sent.
    const std::string key(trim(fields.key_text()));

    if (key.empty()) {
        sink.show_result("Please enter your API key.");
        return;
    }
    // Comes before the remaining checks, so a generation refused below, say for an empty text, has
    // still handed its key over for saving.
    if (const Status saved = sink.save_api_key(key); !saved) {
        // The key stays in the field; the generation goes on with it.
        sink.show_warning("Error", "The API key could not be saved: " + saved.error());
    }
    if (text.empty()) {
        sink.show_result("Please enter some text.");
        return;
    }
    const std::string voice_id = parts.voices.lookup(voice_name);
    if (voice_id.empty()) {
        sink.show_result("Invalid voice selection.");
        return;
    }
    if (model_id.empty()) {
        sink.show_result("Invalid model selection.");
        return;
    }
    if (output_directory.empty()) {
        // Refused before sending: the request costs the user service credit
        // and its reply would have no folder to go to.
        sink.show_result("Please select an output path.");
        return;
    }
    // Filled in before the name check, so a generated name passes through the same check as a
    // typed one.
    if (filename.empty()) filename = "output_" + timestamp_text(parts.clock());
    if (const auto problem = output_name_problem(filename)) {
        sink.show_result(*problem);
        return;
    }

    const Result<std::string> reply = parts.service.text_to_speech(
        voice_id, key, text, model_id,
        [&](const BusyWait& wait) { sink.show_result(busy_wait_text(wait, "trying")); });
    if (!reply) {
        sink.show_result("Error generating audio: " + reply.error());
        return;
    }
    const auto saved = save_audio_file(*reply, output_directory, filename);
    if (!saved) {
        sink.show_result("Error saving audio file: " + saved.error().description);
        return;
    }
    sink.show_result("Audio file saved successfully!");
    sink.update_log(with_wav(filename), text);
}

std::expected<void, RowFailure> generate_audio_from_row(const RowParts& parts, RowSink& sink,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory) {
    const RowCheck check = check_row(parts, filename, output_directory);
    if (check.failure) return std::unexpected(*check.failure);
    // A refused row is shown and returned as success, so the caller can carry on with other rows;
    // only a RowFailure comes back as an error.
    if (!check.request) {
        sink.show_result(check.refusal);
        return {};
    }
    RowOutcome outcome =
        request_row(parts.service, *check.request, filename, input_text, output_directory,
                    FolderSync::each_file,
                    [&](const BusyWait& wait) { sink.show_result(row_wait_text(wait, filename)); });
    if (outcome.failure) return std::unexpected(*outcome.failure);
    // Without a written file there is nothing to commit: the row's own message is shown and the
    // call still succeeds.
    if (!outcome.written) {
        sink.show_result(outcome.failure_text);
        return {};
    }
    PutInPlaceClock clock;
    commit_and_report(sink, outcome.written->file, filename, input_text, clock);
    return {};
}

}  // namespace batchtool
