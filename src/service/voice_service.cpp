/*
 * Builds and sends the requests to the voice service over HTTPS and turns the replies into lists
 * or audio bytes. The list fetches make one exchange each and hand the body to a parser. The two
 * audio calls run their exchange inside until_not_busy, which may repeat it, so whatever an
 * attempt uses must stay valid until that call returns. The helpers ahead of the class write the
 * JSON body, the path segment and the upload form. The methods share only the configuration, which
 * they read and never change.
 */
#include "service/voice_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "service/https_request.h"

namespace batchtool {
namespace {

// ---- JSON text of the text-to-speech body ---------------------------------

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xF];
}

// The two-character escapes that JSON has names for; others go as \u00XX.
const char* short_escape(char32_t cp) {
    switch (cp) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        // Null sends the caller on to choose by range.
        default:
            return nullptr;
    }
}

// A JSON string literal that keeps to ASCII. Written by hand because the body
// needs ", " and ": " separators, which nlohmann's dump() cannot produce.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    // Nothing in the loop body moves `pos` except decode_utf8, so the loop ends only because that
    // call advances it, for malformed bytes too.
    while (pos < text.size()) {
        // Bytes that are not UTF-8 go as U+FFFD, so the body stays valid
        // JSON whatever the caller hands in.
        const char32_t cp = decode_utf8(text, pos).value_or(0xFFFD);
        if (const char* escape = short_escape(cp)) {
            out += escape;
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0xFFFF)) {
            append_u_escape(out, cp);  // DEL too: only printable ASCII goes as it is
        } else if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            // Only 0x20 to 0x7E gets here, so the cast loses nothing.
            out += static_cast<char>(cp);
        }
    }
    out += '"';
}

// Voice IDs go into the path as the list gave them; anything outside the
// unreserved characters is percent-encoded so an odd ID cannot change the path.
std::string path_segment(std::string_view raw) {
    std::string out;
    for (const char c : raw) {
        // A plain char may be signed, and a byte above 0x7F would then give a negative index into
        // the digits below. With the conversion, "a/b" becomes "a%2Fb" and stays one segment.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += "0123456789ABCDEF"[u >> 4];
            out += "0123456789ABCDEF"[u & 0xF];
        }
    }
    return out;
}

// The speech-to-speech request's form: model_id, voice_settings and the
// audio read from `recording` under `file_name`.
std::vector<FormPart> sts_form(std::string_view model_id, int recording, std::int64_t size,
                               const std::string& file_name) {
    std::vector<FormPart> form(3);
    form[0] = {.name = "model_id", .text = std::string(model_id)};
    form[1] = {.name = "voice_settings", .text = std::string(STS_VOICE_SETTINGS)};
    // The part carries the descriptor's number and the size measured by the caller, not the audio
    // itself, so the descriptor must stay open until the request has ended.
    form[2] = {.name = "audio",
               .file = recording,
               .file_size = size,
               .file_name = file_name,
               .content_type = "audio/wav"};
    return form;
}

// One sending of the speech-to-speech request. Each attempt reads the
// recording again from its start.
Result<std::string> speech_to_speech_once(const ServiceConfig& config, const std::string& url,
                                          const std::string& key, std::string_view model_id,
                                          int recording, const std::string& file_name,
                                          ReplyHead& head) {
    // Measured on the descriptor at every attempt, so the size announced in the form is the one
    // the file has as that attempt begins.
    struct stat st{};
    if (::fstat(recording, &st) != 0) {
        return failure("cannot read the recording " + file_name + ": " + std::strerror(errno));
    }
    // A pipe or device has no length in st_size and could not be read again from its start for a
    // retry.
    if (!S_ISREG(st.st_mode)) {
        return failure("cannot read the recording " + file_name + ": it is not a regular file");
    }

    // Filled in by perform_request while it reads the recording. It is local to the attempt, so
    // trouble in one sending cannot colour the report of the next. It is consulted only when the
    // request failed, and a read error is reported ahead of a shortened file.
    UploadTrouble upload;
    Result<std::string> reply =
        perform_request(config, key,
                        {.url = url,
                         .timeout = config.audio_timeout,
                         .form = sts_form(model_id, recording, st.st_size, file_name),
                         .reply_limit = config.audio_reply_limit},
                        head, &upload);
    // The transfer's own words ("aborted by callback") would not say why.
    if (!reply && upload.error != 0) {
        return failure("cannot read the recording " + file_name + ": " +
                       std::strerror(upload.error));
    }
    if (!reply && upload.shrank) {
        return failure("cannot read the recording " + file_name +
                       ": the file became shorter while it was sent");
    }
    return reply;
}

}  // namespace

std::string tts_request_body(std::string_view text, std::string_view model_id) {
    std::string body;
    // The fixed text and the four quotes take 88 characters, so plain ASCII fits without growing
    // the string. Escapes can exceed the estimate, as a two-byte character becomes six, and the
    // string then simply grows.
    body.reserve(text.size() + model_id.size() + 96);
    body += "{\"text\": ";
    append_json_string(body, text);
    body += ", \"model_id\": ";
    append_json_string(body, model_id);
    // Starts with the separator after model_id and ends with the brace that closes the object
    // opened above.
    body += R"(, "format": "wav", "sample_rate": "44100", "bit_depth": "16"})";
    return body;
}

VoiceService::VoiceService(ServiceConfig config) : config_(std::move(config)) {}

std::string VoiceService::voices_url() const { return config_.base_url + "/v1/voices"; }

std::string VoiceService::models_url() const { return config_.base_url + "/v1/models"; }

Result<std::string> VoiceService::fetch_list(const std::string& url, const std::string& key) const {
    return perform_request(
        config_, key,
        {.url = url, .timeout = config_.list_timeout, .reply_limit = config_.list_reply_limit});
}

Result<VoiceCatalogue> VoiceService::fetch_voices(const std::string& key) const {
    auto reply = fetch_list(voices_url(), key);
    // The error is wrapped anew because the reply's Result holds a string while this method
    // returns a catalogue; the parser sees only successful replies.
    if (!reply) return failure(reply.error());
    return parse_voice_list(*reply);
}

Result<std::vector<std::string>> VoiceService::fetch_models(const std::string& key) const {
    auto reply = fetch_list(models_url(), key);
    if (!reply) return failure(reply.error());
    return parse_model_list(*reply);
}

Result<std::string> VoiceService::text_to_speech(const std::string& voice_id,
                                                 const std::string& key, std::string_view text,
                                                 std::string_view model_id,
                                                 const BusyObserver& on_busy,
                                                 const BeforeRetry& before_retry) const {
    // Built once, outside the lambda, so each attempt sends the same bytes without escaping the
    // text again. The lambda holds it by reference.
    const HttpsRequest request{
        .url = config_.base_url + "/v1/text-to-speech/" + path_segment(voice_id),
        .timeout = config_.audio_timeout,
        .extra_headers = {"Content-Type: application/json"},
        .json_body = tts_request_body(text, model_id),
        .reply_limit = config_.audio_reply_limit};
    return until_not_busy(config_.busy_retry, on_busy, before_retry, [&](ReplyHead& head) {
        return perform_request(config_, key, request, head);
    });
}

Result<std::string> VoiceService::speech_to_speech(const std::string& voice_id,
                                                   const std::string& key,
                                                   std::string_view model_id, int recording,
                                                   const std::string& file_name,
                                                   const BusyObserver& on_busy) const {
    const std::string url = config_.base_url + "/v1/speech-to-speech/" + path_segment(voice_id);
    // The empty argument means no before_retry hook here. Unlike the text request, the form is
    // rebuilt in each attempt, since it depends on the recording's current size. The descriptor is
    // not closed here: it stays the caller's, and must remain open through the waits between
    // attempts.
    return until_not_busy(config_.busy_retry, on_busy, {}, [&](ReplyHead& head) {
        return speech_to_speech_once(config_, url, key, model_id, recording, file_name, head);
    });
}

}  // namespace batchtool
