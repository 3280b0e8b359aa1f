#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "common/result.h"
#include "recording/conversion_host.h"

namespace batchtool {

// Speech-to-speech of one recorded WAV file into the chosen voice: checks,
// request, 16-bit PCM WAV at the output path, playback to its end, then the
// report and, unless `regenerate`, the log entry. An empty `output_filepath`
// stands for the planned output path. Every outcome is reported through the
// host; a failure leaves a file already at the output path as it was.
void send_audio(ConversionHost& host, const std::string& input_filepath,
                const std::string& output_filepath = {}, bool regenerate = false);
// The same for a recording its caller opened already (or failed to open, which
// is reported at the step where the file would be opened). The take is sent
// from that descriptor and never opened by name again: a new take written to
// the same path in the meantime cannot take its place.
void send_audio(ConversionHost& host, const std::string& input_filepath, Result<UniqueFd> recording,
                const std::string& output_filepath = {}, bool regenerate = false);

// Opens a recording for sending: read-only, and only a regular file, since
// anything else could block the upload or send something that is no take.
Result<UniqueFd> open_recording(const std::filesystem::path& path);

// The four lines printed before the request is sent; the key's value is
// masked, never written out.
std::string conversion_diagnostics(const std::string& url, const std::string& key_header,
                                   const std::string& key, const std::string& model_id,
                                   const std::string& input_filepath);

}  // namespace batchtool
