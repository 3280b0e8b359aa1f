#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "service/catalogue.h"
#include "service/service_config.h"

namespace batchtool {

// The JSON body of a text-to-speech request, byte for byte:
// {"text": ..., "model_id": ..., "format": "wav", "sample_rate": "44100", "bit_depth": "16"}
// with ", " and ": " separators and every character outside ASCII as a \u
// escape (surrogate pairs beyond U+FFFF).
std::string tts_request_body(std::string_view text, std::string_view model_id);

// A failure description as the window may show it: every occurrence of the
// key (of kShortestRedactedKey bytes or more) replaced by "…", control
// characters by blanks, bytes that are not UTF-8 by U+FFFD, and the whole cut
// to kLongestServiceText characters with "…" after a cut. Every failure the
// client returns has been through it.
inline constexpr std::size_t kShortestRedactedKey = 4;
inline constexpr std::size_t kLongestServiceText = 200;
std::string service_text_for_display(std::string_view text, std::string_view key);

// The voice-settings text part of a speech-to-speech request.
inline constexpr std::string_view STS_VOICE_SETTINGS =
    R"({"stability": 0.5, "similarity_boost": 1.0, "style": 0.0, "use_speaker_boost": false})";

// A busy reply (429 or 503) that the client waits out before it sends the
// request again.
struct BusyWait {
    long status = 0;
    std::chrono::seconds wait{0};
    int retry = 0;  // 1 before the first retry
};
// Told before each such wait, on the requesting thread.
using BusyObserver = std::function<void(const BusyWait&)>;
// Runs after each such wait, just before the request goes again; a caller
// that limits its requests out at once waits there for room.
using BeforeRetry = std::function<void()>;

// What a reply said besides its body: its status, and the wait it asked
// for in a Retry-After.
struct ReplyHead {
    long status = 0;
    std::optional<std::chrono::seconds> retry_after;
};

// Whether a reply status asks the client to come back later.
bool is_busy_status(long status);

// The wait before retry number `retry` (from 1): the Retry-After the service
// sent, when it sent one, else the policy's first back-off doubled for each
// retry before; never longer than the policy's longest wait.
std::chrono::seconds busy_wait_before(const BusyRetry& policy,
                                      std::optional<std::chrono::seconds> retry_after, int retry);

// "The voice service asked to wait (HTTP 429): {doing} again in 2 s." for the
// result line, e.g. with `doing` = "trying row take_1".
std::string busy_wait_text(const BusyWait& wait, std::string_view doing);

// Client of the voice service's four requests. Every call may run on any
// thread; each thread keeps one connection handle of its own, so consecutive
// requests of a thread reuse the TLS connection. The certificate is always
// verified and redirects are never followed. Only a 2xx reply with a body is a
// success; a transport failure, any other status or an empty body is a failure
// whose description carries the status and the service's own error text when
// the reply holds one. Replies larger than the caps of the ServiceConfig fail
// with "reply larger than N MiB". The two audio requests are sent again while
// the service is busy, as the config's BusyRetry says; `on_busy` hears of
// every wait.
class VoiceService final {
public:
    explicit VoiceService(ServiceConfig config);

    const ServiceConfig& config() const { return config_; }

    // GET /v1/voices; `key` is sent as given (callers trim it).
    Result<VoiceCatalogue> fetch_voices(const std::string& key) const;
    // GET /v1/models.
    Result<std::vector<std::string>> fetch_models(const std::string& key) const;
    // POST /v1/text-to-speech/{voice_id}; the reply's body is one audio file.
    Result<std::string> text_to_speech(const std::string& voice_id, const std::string& key,
                                       std::string_view text, std::string_view model_id,
                                       const BusyObserver& on_busy = {},
                                       const BeforeRetry& before_retry = {}) const;
    // POST /v1/speech-to-speech/{voice_id}, multipart: model_id, voice_settings,
    // audio (file name without folder, audio/wav).
    Result<std::string> speech_to_speech(const std::string& voice_id, const std::string& key,
                                         std::string_view model_id,
                                         const std::filesystem::path& wav_file,
                                         const BusyObserver& on_busy = {}) const;
    // The same request, with the audio read from `recording`, an open
    // descriptor of a regular file, from its first byte to the size it has
    // when the call starts, and sent under `file_name`. The file is never
    // opened again by name, so a file put at its path meanwhile is not what
    // is sent; the descriptor's own offset is neither used nor moved, and a
    // retried upload reads it again from its first byte.
    Result<std::string> speech_to_speech(const std::string& voice_id, const std::string& key,
                                         std::string_view model_id, int recording,
                                         const std::string& file_name,
                                         const BusyObserver& on_busy = {}) const;

    std::string voices_url() const;  // AVAILABLE_VOICES_URL
    std::string models_url() const;  // AVAILABLE_MODELS_URL

private:
    Result<std::string> speech_to_speech_once(const std::string& voice_id, const std::string& key,
                                              std::string_view model_id,
                                              const std::filesystem::path& wav_file,
                                              ReplyHead& head) const;
    Result<std::string> speech_to_speech_once(const std::string& voice_id, const std::string& key,
                                              std::string_view model_id, int recording,
                                              const std::string& file_name, ReplyHead& head) const;

    ServiceConfig config_;
};

}  // namespace batchtool
