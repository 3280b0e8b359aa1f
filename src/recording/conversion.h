#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/file_io.h"
#include "common/result.h"
#include "common/timestamp.h"
#include "recording/conversion_sink.h"

namespace batchtool {

class Executor;
class VoiceMap;
class VoiceService;

// The owner of the speech-to-speech conversions: each sends one recorded WAV
// file in the chosen voice (checks, request, 16-bit PCM WAV at the output
// path, playback to its end), then reports and, unless it regenerates, adds
// the log entry. What it reads of the window comes from `fields`, what it
// finds out goes to `sink`, exactly one outcome per conversion: an error, or
// the success on the result line. A failure leaves a file already at the
// output path as it was.
class Conversions final {
  public:
    struct Parts {
        const VoiceService& service;
        const VoiceMap& voices;  // replaced whole by the UI thread meanwhile
        const ConversionFields& fields;
        Clock clock;  // names the log entry of an unnamed take
        ConversionSink& sink;
        const Executor& workers;
    };

    explicit Conversions(Parts parts) : parts_(std::move(parts)) {}
    Conversions(const Conversions&) = delete;
    Conversions& operator=(const Conversions&) = delete;

    // A take handed over: its recording, which the caller opened already (or
    // failed to open, which is reported at the step where the file would be
    // opened), is sent on a worker of `workers` from that descriptor and
    // never opened by name again, so a new take written to the same path in
    // the meantime cannot take its place. Fails, with nothing started, when
    // no worker could be had. Any work started holds this owner.
    Status start(std::string input_filepath, Result<UniqueFd> recording,
                 std::string output_filepath);
    // A regeneration, on the calling thread: the recording is opened by name.
    void run(const std::string& input_filepath, const std::string& output_filepath,
             bool regenerate);

  private:
    Parts parts_;
};

// Opens a recording for sending: read-only, and only a regular file, since
// anything else could block the upload or send something that is no take.
Result<UniqueFd> open_recording(const std::filesystem::path& path);

// The four lines printed before the request is sent; the key's value is
// masked, never written out.
std::string conversion_diagnostics(const std::string& url, const std::string& key_header,
                                   const std::string& key, const std::string& model_id,
                                   const std::string& input_filepath);

}  // namespace batchtool
