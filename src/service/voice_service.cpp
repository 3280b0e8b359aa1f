#include "service/voice_service.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "common/file_io.h"
#include "common/text.h"

namespace batchtool {
namespace {

using nlohmann::json;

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
        default:
            return nullptr;
    }
}

// A JSON string literal that keeps to ASCII. Written by hand because the body
// needs ", " and ": " separators, which nlohmann's dump() cannot produce.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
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
            out += static_cast<char>(cp);
        }
    }
    out += '"';
}

// ---- libcurl plumbing ------------------------------------------------------

void ensure_curl_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeForm = std::unique_ptr<curl_mime, MimeDeleter>;

// One handle per thread: its connection cache survives curl_easy_reset, so a
// thread's consecutive requests share one TLS connection instead of paying a
// handshake each time. Handles are not shareable between threads, hence
// thread_local rather than a member.
CURL* thread_handle() {
    ensure_curl_global_init();
    thread_local EasyHandle handle{curl_easy_init()};
    return handle.get();
}

// Where a reply's body goes while it arrives. The body stops growing at the
// cap: past it the transfer is aborted, so an endless or huge reply costs no
// more memory than the largest one accepted. A reply that is not a success is
// only ever an error text, and gets the smaller cap of the lists.
struct ReplySink {
    CURL* handle = nullptr;
    std::size_t limit = 0;
    std::size_t error_limit = 0;
    std::string body;
    bool too_large = false;
};

bool is_success(long status) { return status >= 200 && status < 300; }

size_t append_to_reply(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<ReplySink*>(target);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    const std::size_t limit = is_success(status) ? sink->limit : sink->error_limit;
    if (bytes > limit || sink->body.size() > limit - bytes) {
        sink->too_large = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    try {
        // Grow by doubling, but never past the cap, so a reply just under it
        // does not reserve twice its size.
        if (sink->body.capacity() < sink->body.size() + bytes) {
            sink->body.reserve(std::min(limit, std::max(sink->body.size() + bytes,
                                                        2 * sink->body.capacity())));
        }
        sink->body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        sink->too_large = true;
        return 0;
    }
    return bytes;
}

bool append_header(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

std::string reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return status >= 500 ? "Server Error" : "Request Refused";
    }
}

// The error text of a JSON error reply, looked for where services usually put
// it: "detail" (a text, an object with "message", or a list of objects with
// "msg"), "message", or "error" (a text or an object with "message").
std::optional<std::string> service_error_text(std::string_view body) {
    const json reply = json::parse(body.begin(), body.end(), nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
    const auto text_of = [](const json& value, const char* member) -> std::optional<std::string> {
        if (!value.is_object()) return std::nullopt;
        const auto found = value.find(member);
        if (found == value.end() || !found->is_string() ||
            found->get_ref<const std::string&>().empty())
            return std::nullopt;
        return found->get<std::string>();
    };
    if (auto text = text_of(reply, "detail")) return text;
    if (const auto detail = reply.find("detail"); detail != reply.end()) {
        if (auto text = text_of(*detail, "message")) return text;
        if (detail->is_array() && !detail->empty()) {
            if (auto text = text_of(detail->front(), "msg")) return text;
        }
    }
    if (auto text = text_of(reply, "message")) return text;
    if (auto text = text_of(reply, "error")) return text;
    if (const auto error = reply.find("error"); error != reply.end()) {
        if (auto text = text_of(*error, "message")) return text;
    }
    return std::nullopt;
}

// Error replies larger than this are not worth parsing for a one-line text.
constexpr std::size_t kParsedErrorLimit = 64 * 1024;

std::string http_failure_description(long status, std::string_view body) {
    const std::string prefix = "HTTP " + std::to_string(status) + ": ";
    if (status >= 300 && status < 400) {
        return prefix + "the service redirected the request elsewhere; redirects are not followed";
    }
    if (status == 204) return prefix + "the service sent no content instead of a reply";
    if (is_success(status)) return prefix + "the service sent an empty reply";
    if (status < 200) return prefix + "the service sent no final reply";
    const auto text =
        body.size() <= kParsedErrorLimit ? service_error_text(body) : std::nullopt;
    return prefix + (text ? *text : reason_phrase(status));
}

// Voice IDs go into the path as the list gave them; anything outside the
// unreserved characters is percent-encoded so an odd ID cannot change the path.
std::string path_segment(std::string_view raw) {
    std::string out;
    for (const char c : raw) {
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

struct Request {
    std::string url;
    std::chrono::milliseconds timeout;
    std::vector<std::string> extra_headers;
    std::optional<std::string> json_body;  // POST with this body when set
    curl_mime* form = nullptr;             // multipart POST when set (owned by the caller)
    std::size_t reply_limit = 0;
};

Result<std::string> perform_unredacted(const ServiceConfig& config, const std::string& key,
                                       const Request& request, ReplyHead& head) {
    if (config.base_url.empty()) {
        return failure(
            "the voice service address is not set: build the program with "
            "-DVOICE_SERVICE_URL=https://…");
    }
    if (key.find_first_of("\r\n") != std::string::npos) {
        return failure("the API key contains a line break, which cannot be sent in a header");
    }
    CURL* handle = thread_handle();
    if (handle == nullptr) return failure("libcurl could not create a connection handle");
    curl_easy_reset(handle);

    HeaderList headers;
    // "Name:" with nothing after the colon would make libcurl drop the header;
    // "Name;" is its way of sending it empty.
    const std::string key_line =
        key.empty() ? config.key_header + ";" : config.key_header + ": " + key;
    bool headers_ok = append_header(headers, key_line);
    // libcurl waits for "100 Continue" before large bodies; the service gains
    // nothing from that round trip.
    headers_ok = headers_ok && append_header(headers, "Expect:");
    for (const auto& line : request.extra_headers)
        headers_ok = headers_ok && append_header(headers, line);
    if (!headers_ok) return failure("out of memory while preparing the request headers");

    char error_text[CURL_ERROR_SIZE] = {};
    ReplySink sink{.handle = handle,
                   .limit = request.reply_limit,
                   .error_limit = std::min(request.reply_limit, config.list_reply_limit)};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // The key travels in a header: a redirect must never carry it to another
    // place. Both are libcurl's defaults today; set so a later change of
    // either cannot slip through.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Refuses a reply whose announced length is already over the cap.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.reply_limit));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (!config.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_reply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (request.json_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.json_body->data());
    } else if (request.form != nullptr) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, request.form);
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    head.status = status;
    // libcurl reads both forms of Retry-After (seconds, or a date it turns
    // into seconds from now); 0 when there is none. A "0" is taken as none
    // too, so a busy service that says so still gets a back-off.
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK &&
        retry_after > 0) {
        head.retry_after = std::chrono::seconds(retry_after);
    }
    // Drop the pointers into this frame; the live connection stays cached.
    curl_easy_reset(handle);

    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        const std::size_t limit = is_success(status) ? sink.limit : sink.error_limit;
        return failure("reply larger than " + size_text(limit));
    }
    if (code != CURLE_OK) {
        return failure(error_text[0] != '\0' ? std::string(error_text)
                                             : std::string(curl_easy_strerror(code)));
    }
    // Only a success with a body is audio or a list; a redirect, a 204 or an
    // empty body saved as audio would replace a good file with nothing.
    if (!is_success(status) || sink.body.empty()) {
        return failure(http_failure_description(status, sink.body));
    }
    return std::move(sink.body);
}

// A form part read from an open file with pread(): libcurl asks for the bytes
// when the upload reaches them, and again from the start if it rewinds, and
// every time they come from the file the caller opened, at the size it had
// when the request was prepared.
struct DescriptorPart {
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t at = 0;
    int error = 0;           // errno of a failed read
    bool shrank = false;     // the file ended before `size`

    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto* part = static_cast<DescriptorPart*>(self);
        const curl_off_t left = part->size - part->at;
        const auto wanted = static_cast<size_t>(std::min<curl_off_t>(left, size * count));
        if (wanted == 0) return 0;
        ssize_t got;
        do {
            got = ::pread(part->fd, buffer, wanted, static_cast<off_t>(part->at));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            part->error = errno;
            return CURL_READFUNC_ABORT;
        }
        if (got == 0) {
            part->shrank = true;
            return CURL_READFUNC_ABORT;
        }
        part->at += got;
        return static_cast<size_t>(got);
    }

    static int seek(void* self, curl_off_t offset, int origin) {
        auto* part = static_cast<DescriptorPart*>(self);
        if (origin != SEEK_SET || offset < 0 || offset > part->size) return CURL_SEEKFUNC_FAIL;
        part->at = offset;
        return CURL_SEEKFUNC_OK;
    }
};

// What the service says goes to the window: it never shows the key, even
// when a service echoes it, and stays one readable line.
Result<std::string> redact_failure(Result<std::string> reply, const std::string& key) {
    if (reply) return reply;
    return failure(service_text_for_display(reply.error(), key));
}

Result<std::string> perform(const ServiceConfig& config, const std::string& key,
                            const Request& request, ReplyHead& head) {
    return redact_failure(perform_unredacted(config, key, request, head), key);
}

Result<std::string> perform(const ServiceConfig& config, const std::string& key,
                            const Request& request) {
    ReplyHead head;
    return perform(config, key, request, head);
}

// The speech-to-speech form: model_id, voice_settings and the audio part,
// whose data `attach_audio` gives it.
template <class AttachAudio>
bool fill_sts_form(curl_mime* form, std::string_view model_id, const std::string& file_name,
                   AttachAudio attach_audio) {
    curl_mimepart* part = curl_mime_addpart(form);
    bool ok = part != nullptr && curl_mime_name(part, "model_id") == CURLE_OK &&
              curl_mime_data(part, model_id.data(), model_id.size()) == CURLE_OK;
    part = ok ? curl_mime_addpart(form) : nullptr;
    ok = part != nullptr && curl_mime_name(part, "voice_settings") == CURLE_OK &&
         curl_mime_data(part, STS_VOICE_SETTINGS.data(), STS_VOICE_SETTINGS.size()) == CURLE_OK;
    part = ok ? curl_mime_addpart(form) : nullptr;
    return part != nullptr && curl_mime_name(part, "audio") == CURLE_OK && attach_audio(part) &&
           curl_mime_filename(part, file_name.c_str()) == CURLE_OK &&
           curl_mime_type(part, "audio/wav") == CURLE_OK;
}

// `attempt` made again after a wait while the service answers that it is
// busy.
template <class Attempt>
Result<std::string> until_not_busy(const BusyRetry& policy, const BusyObserver& on_busy,
                                   const BeforeRetry& before_retry, Attempt attempt) {
    for (int retry = 1;; ++retry) {
        ReplyHead head;
        Result<std::string> reply = attempt(head);
        if (reply || !is_busy_status(head.status) || retry > policy.retries) return reply;
        const BusyWait wait{head.status, busy_wait_before(policy, head.retry_after, retry), retry};
        if (on_busy) on_busy(wait);
        const std::chrono::milliseconds pause = wait.wait;
        if (policy.sleep) {
            policy.sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
        if (before_retry) before_retry();
    }
}

}  // namespace

bool is_busy_status(long status) { return status == 429 || status == 503; }

std::chrono::seconds busy_wait_before(const BusyRetry& policy,
                                      std::optional<std::chrono::seconds> retry_after, int retry) {
    const std::chrono::seconds longest = std::max(policy.longest_wait, std::chrono::seconds(0));
    if (retry_after) return std::clamp(*retry_after, std::chrono::seconds(0), longest);
    std::chrono::seconds wait = std::max(policy.first_backoff, std::chrono::seconds(0));
    for (int i = 1; i < retry && wait < longest; ++i) wait *= 2;
    return std::min(wait, longest);
}

std::string busy_wait_text(const BusyWait& wait, std::string_view doing) {
    return "The voice service asked to wait (HTTP " + std::to_string(wait.status) +
           "): " + std::string(doing) + " again in " + std::to_string(wait.wait.count()) + " s.";
}

std::string service_text_for_display(std::string_view text, std::string_view key) {
    std::string redacted(text);
    // A key of a few characters is only the start of one being typed; hiding
    // every such fragment would garble ordinary words of the text.
    if (key.size() >= kShortestRedactedKey) {
        for (std::size_t at = redacted.find(key); at != std::string::npos;
             at = redacted.find(key, at + std::string_view("\u2026").size())) {
            redacted.replace(at, key.size(), "\u2026");
        }
    }
    std::string line;
    std::size_t pos = 0;
    std::size_t shown = 0;
    while (pos < redacted.size()) {
        if (shown == kLongestServiceText) {
            line += "\u2026";
            break;
        }
        const std::size_t start = pos;
        const auto cp = decode_utf8(redacted, pos);
        if (!cp) {
            line += "\uFFFD";
        } else if (*cp < 0x20 || *cp == 0x7F) {
            line += ' ';  // line breaks and tabs would break the one-line result
        } else {
            line.append(redacted, start, pos - start);
        }
        ++shown;
    }
    return line;
}

std::string tts_request_body(std::string_view text, std::string_view model_id) {
    std::string body;
    body.reserve(text.size() + model_id.size() + 96);
    body += "{\"text\": ";
    append_json_string(body, text);
    body += ", \"model_id\": ";
    append_json_string(body, model_id);
    body += R"(, "format": "wav", "sample_rate": "44100", "bit_depth": "16"})";
    return body;
}

VoiceService::VoiceService(ServiceConfig config) : config_(std::move(config)) {}

std::string VoiceService::voices_url() const { return config_.base_url + "/v1/voices"; }

std::string VoiceService::models_url() const { return config_.base_url + "/v1/models"; }

Result<VoiceCatalogue> VoiceService::fetch_voices(const std::string& key) const {
    auto reply = perform(config_, key,
                         {.url = voices_url(),
                          .timeout = config_.list_timeout,
                          .reply_limit = config_.list_reply_limit});
    if (!reply) return failure(reply.error());
    return parse_voice_list(*reply);
}

Result<std::vector<std::string>> VoiceService::fetch_models(const std::string& key) const {
    auto reply = perform(config_, key,
                         {.url = models_url(),
                          .timeout = config_.list_timeout,
                          .reply_limit = config_.list_reply_limit});
    if (!reply) return failure(reply.error());
    return parse_model_list(*reply);
}

Result<std::string> VoiceService::text_to_speech(const std::string& voice_id,
                                                 const std::string& key, std::string_view text,
                                                 std::string_view model_id,
                                                 const BusyObserver& on_busy,
                                                 const BeforeRetry& before_retry) const {
    const Request request{
        .url = config_.base_url + "/v1/text-to-speech/" + path_segment(voice_id),
        .timeout = config_.audio_timeout,
        .extra_headers = {"Content-Type: application/json"},
        .json_body = tts_request_body(text, model_id),
        .reply_limit = config_.audio_reply_limit};
    return until_not_busy(config_.busy_retry, on_busy, before_retry,
                          [&](ReplyHead& head) { return perform(config_, key, request, head); });
}

Result<std::string> VoiceService::speech_to_speech(const std::string& voice_id,
                                                   const std::string& key,
                                                   std::string_view model_id,
                                                   const std::filesystem::path& wav_file,
                                                   const BusyObserver& on_busy) const {
    // Each attempt makes its form afresh, so that a retried upload reads the
    // recording again from its start: libcurl 7.88 sent a reused form's file
    // part empty.
    return until_not_busy(config_.busy_retry, on_busy, {}, [&](ReplyHead& head) {
        return speech_to_speech_once(voice_id, key, model_id, wav_file, head);
    });
}

Result<std::string> VoiceService::speech_to_speech_once(const std::string& voice_id,
                                                        const std::string& key,
                                                        std::string_view model_id,
                                                        const std::filesystem::path& wav_file,
                                                        ReplyHead& head) const {
    // libcurl would only find a missing file halfway through the upload; check
    // first so the description names the recording rather than the transfer.
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> probe(std::fopen(wav_file.c_str(), "rb"),
                                                              &std::fclose);
        if (!probe) {
            return failure("cannot read the recording " + wav_file.string() + ": " +
                           std::strerror(errno));
        }
    }
    std::error_code ec;
    if (std::filesystem::is_directory(wav_file, ec)) {
        return failure("cannot read the recording " + wav_file.string() + ": it is a folder");
    }

    ensure_curl_global_init();
    CURL* handle = thread_handle();
    if (handle == nullptr) return failure("libcurl could not create a connection handle");
    MimeForm form(curl_mime_init(handle));
    if (!form) return failure("out of memory while preparing the recording upload");

    const std::string file_name = wav_file.filename().string();
    const bool ok = fill_sts_form(form.get(), model_id, file_name, [&](curl_mimepart* audio) {
        return curl_mime_filedata(audio, wav_file.c_str()) == CURLE_OK;
    });
    if (!ok) return failure("could not prepare the upload of " + wav_file.string());

    return perform(config_, key,
                   {.url = config_.base_url + "/v1/speech-to-speech/" + path_segment(voice_id),
                    .timeout = config_.audio_timeout,
                    .form = form.get(),
                    .reply_limit = config_.audio_reply_limit},
                   head);
}

Result<std::string> VoiceService::speech_to_speech(const std::string& voice_id,
                                                   const std::string& key,
                                                   std::string_view model_id, int recording,
                                                   const std::string& file_name,
                                                   const BusyObserver& on_busy) const {
    return until_not_busy(config_.busy_retry, on_busy, {}, [&](ReplyHead& head) {
        return speech_to_speech_once(voice_id, key, model_id, recording, file_name, head);
    });
}

Result<std::string> VoiceService::speech_to_speech_once(const std::string& voice_id,
                                                        const std::string& key,
                                                        std::string_view model_id, int recording,
                                                        const std::string& file_name,
                                                        ReplyHead& head) const {
    struct stat st {};
    if (::fstat(recording, &st) != 0) {
        return failure("cannot read the recording " + file_name + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failure("cannot read the recording " + file_name + ": it is not a regular file");
    }
    DescriptorPart source{.fd = recording, .size = static_cast<curl_off_t>(st.st_size)};

    ensure_curl_global_init();
    CURL* handle = thread_handle();
    if (handle == nullptr) return failure("libcurl could not create a connection handle");
    MimeForm form(curl_mime_init(handle));
    if (!form) return failure("out of memory while preparing the recording upload");

    const bool ok = fill_sts_form(form.get(), model_id, file_name, [&](curl_mimepart* audio) {
        return curl_mime_data_cb(audio, source.size, &DescriptorPart::read,
                                 &DescriptorPart::seek, nullptr, &source) == CURLE_OK;
    });
    if (!ok) return failure("could not prepare the upload of " + file_name);

    Result<std::string> reply =
        perform(config_, key,
                {.url = config_.base_url + "/v1/speech-to-speech/" + path_segment(voice_id),
                 .timeout = config_.audio_timeout,
                 .form = form.get(),
                 .reply_limit = config_.audio_reply_limit},
                head);
    // The transfer's own words ("aborted by callback") would not say why.
    if (!reply && source.error != 0) {
        return failure("cannot read the recording " + file_name + ": " +
                       std::strerror(source.error));
    }
    if (!reply && source.shrank) {
        return failure("cannot read the recording " + file_name +
                       ": the file became shorter while it was sent");
    }
    return reply;
}

}  // namespace batchtool
