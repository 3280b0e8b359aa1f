#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "service/busy_retry.h"
#include "service/catalogue.h"
#include "service/service_config.h"

namespace batchtool {

// The JSON body of a text-to-speech request, byte for byte:
// {"text": ..., "model_id": ..., "format": "wav", "sample_rate": "44100", "bit_depth": "16"}
// with ", " and ": " separators and every character outside ASCII as a \u
// escape (surrogate pairs beyond U+FFFF).
std::string tts_request_body(std::string_view text, std::string_view model_id);

// The voice-settings text part of a speech-to-speech request.
inline constexpr std::string_view STS_VOICE_SETTINGS =
    R"({"stability": 0.5, "similarity_boost": 1.0, "style": 0.0, "use_speaker_boost": false})";

// Client of the voice service's four requests. Every call may run on any
// thread; each thread keeps one connection handle of its own, so consecutive
// requests of a thread reuse the TLS connection. The certificate is always
// verified and redirects are never followed. Only a 2xx reply with a body is a
// success; a transport failure, any other status or an empty body is a failure
// whose description carries the status and the service's own error text when
// the reply holds one, as service_text_for_display (failure_text.h) shows it.
// Replies larger than the caps of the ServiceConfig fail with "reply larger
// than N MiB". The two audio requests are sent again while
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
    // POST /v1/speech-to-speech/{voice_id}, multipart: model_id,
    // voice_settings, audio (audio/wav). The audio is read from `recording`,
    // an open descriptor of a regular file, from its first byte to the size it has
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
    // A list's reply, within the lists' time limit and reply cap.
    Result<std::string> fetch_list(const std::string& url, const std::string& key) const;

    ServiceConfig config_;
};

}  // namespace batchtool
