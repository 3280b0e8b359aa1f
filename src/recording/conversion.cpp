#include "recording/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "audio/audio_file.h"
#include "common/executor.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/timestamp.h"
#include "service/busy_retry.h"
#include "service/catalogue.h"
#include "service/voice_service.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// A text between double quotes, with quotes, backslashes and control
// characters escaped, so a line of the diagnostics stays one line.
std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace

Result<UniqueFd> open_recording(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return failure("cannot read the recording " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        return failure("cannot read the recording " + path.string() + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failure("cannot read the recording " + path.string() + ": it is not a regular file");
    }
    return fd;
}

std::string conversion_diagnostics(const std::string& url, const std::string& key_header,
                                   const std::string& key, const std::string& model_id,
                                   const std::string& input_filepath) {
    // The mask has one length for every key, so not even the key's length is
    // shown; only an empty key is told apart, since that is worth knowing.
    const std::string masked = key.empty() ? "" : "********";
    const fs::path input(input_filepath);
    std::string text = "Sending request to voice service API\n";
    text += "URL: " + url + "\n";
    text += "Headers: {" + json_quoted(key_header) + ": " + json_quoted(masked) + "}\n";
    text += "Form Data: {\"model_id\": " + json_quoted(model_id) +
            ", \"voice_settings\": " + json_quoted(STS_VOICE_SETTINGS) + ", \"audio\": (" +
            json_quoted(input.filename().string()) + ", " + json_quoted(input_filepath) + ", " +
            json_quoted("audio/wav") + ")}\n";
    return text;
}

namespace {

// The steps of a conversion; `opened` is the recording when the caller has
// opened it already, or nothing when it is opened here, at its step.
void convert(const Conversions::Parts& parts, const std::string& input_filepath,
             std::optional<Result<UniqueFd>> opened, const std::string& output, bool regenerate) {
    ConversionSink& sink = parts.sink;
    const std::string voice_id = parts.voices.lookup(parts.fields.voice_text());
    if (voice_id.empty()) {
        sink.show_error("Error", "Invalid voice type selected.");
        return;
    }
    // Sent exactly as typed: not trimmed, not checked, not saved.
    const std::string key = parts.fields.key_text();
    const std::string model_id = parts.fields.model_text();
    if (model_id.empty()) {
        sink.show_error("Error", "Invalid language model selected.");
        return;
    }

    const Result<UniqueFd> recording = opened ? std::move(*opened) : open_recording(input_filepath);
    if (!recording) {
        sink.show_error("Error", "Failed to convert audio: " + recording.error());
        return;
    }

    const VoiceService& service = parts.service;
    const std::string url = service.config().base_url + "/v1/speech-to-speech/" + voice_id;
    std::cout << conversion_diagnostics(url, service.config().key_header, key, model_id,
                                        input_filepath)
              << std::flush;

    // Sent from the descriptor held since step 5, never from the path: a new
    // take of the same name may be written there while this one is sent.
    const Result<std::string> reply = service.speech_to_speech(
        voice_id, key, model_id, recording->get(), fs::path(input_filepath).filename().string(),
        [&](const BusyWait& w) { sink.show_result(busy_wait_text(w, "sending the recording")); });
    if (!reply) {
        sink.show_error("Error", "Failed to convert audio: " + reply.error());
        return;
    }
    // Decoded before anything is written: a reply that is no audio, or a
    // rewrite that fails, leaves an earlier file at the output path untouched.
    if (const Status saved = save_as_pcm16_wav(*reply, output); !saved) {
        sink.show_error("Error", "Failed to save the converted audio: " + saved.error());
        return;
    }

    sink.play_audio(output);

    const std::string file_name = fs::path(output).filename().string();
    if (regenerate) {
        sink.show_result("Audio file " + file_name + " regenerated successfully!");
        return;
    }
    sink.show_result("Audio file " + file_name + " saved successfully!");
    const std::string typed = parts.fields.output_filename_text();
    sink.update_log(file_name, trim(typed).empty() ? timestamp_text(parts.clock()) : typed);
}

}  // namespace

Status Conversions::start(std::string input_filepath, Result<UniqueFd> recording,
                          std::string output_filepath) {
    // The work is copied into its thread; the descriptor it sends from is not.
    auto opened = std::make_shared<Result<UniqueFd>>(std::move(recording));
    return parts_.workers.start("convert", [this, opened, input = std::move(input_filepath),
                                            output = std::move(output_filepath)] {
        convert(parts_, input, std::move(*opened), output, false);
    });
}

void Conversions::run(const std::string& input_filepath, const std::string& output_filepath,
                      bool regenerate) {
    convert(parts_, input_filepath, std::nullopt, output_filepath, regenerate);
}

}  // namespace batchtool
