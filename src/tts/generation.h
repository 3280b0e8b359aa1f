#pragma once

#include <expected>
#include <string>

#include "tts/generation_fields.h"
#include "tts/generation_sink.h"

namespace batchtool {

// A typed text into one WAV file; the checks come in a fixed order and the
// first that fails ends the generation with its own message. The fields are
// read once, when it starts (the model's also for the first check).
void generate_audio(const GenerationParts& parts, GenerationSink& sink);

// Outcome of one row that its caller must act on: the output folder could not
// be created, which ends a whole batch run.
struct RowFailure {
    std::string description;
};

// Text-to-speech of one text into `{output_directory}/{filename}.wav`, as a
// batch does it for one row; used by regeneration from the log. The file is
// in place and reported on return.
std::expected<void, RowFailure> generate_audio_from_row(const RowParts& parts, RowSink& sink,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory);

}  // namespace batchtool
