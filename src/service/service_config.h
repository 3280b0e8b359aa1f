#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace batchtool {

class HttpsTransportLoader;

// How a request is sent again when the service says it is busy (429 Too Many
// Requests or 503 Service Unavailable): after the wait its Retry-After asks
// for, or, without one, after 1 s, 2 s, 4 s ... Each wait is at most
// `longest_wait`; after `retries` waits the busy reply is the request's
// failure like any other.
struct BusyRetry {
    int retries = 4;
    std::chrono::seconds first_backoff{1};
    std::chrono::seconds longest_wait{60};
    // Waits on the requesting thread; none: std::this_thread::sleep_for. Tests
    // shorten the waits here.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Where and how the voice service is reached. The program takes the values
// compiled in by the build; tests point it at a local stand-in.
struct ServiceConfig {
    std::string base_url;  // e.g. https://api.example.com, no trailing "/"
    std::string key_header = "X-Api-Key";
    std::string ca_file;  // empty: the system's trusted certificates
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds list_timeout{30'000};    // voice and model lists
    std::chrono::milliseconds audio_timeout{180'000};  // text-to-speech and speech-to-speech
    // Replies are held in memory whole, so their size is capped far above any
    // real one: a broken or hostile service cannot fill the memory.
    std::size_t list_reply_limit = std::size_t{16} << 20;    // lists and every error reply
    std::size_t audio_reply_limit = std::size_t{256} << 20;  // one audio file
    // Text-to-speech and speech-to-speech only: a list fetch that waited out
    // a busy service would hold up every fetch queued behind it.
    BusyRetry busy_retry;
    // Where the HTTPS exchange is loaded from (https_transport_loader.h);
    // none: the plugin beside the running program.
    std::shared_ptr<HttpsTransportLoader> transport;

    // The values set with VOICE_SERVICE_URL, VOICE_SERVICE_KEY_HEADER and
    // VOICE_SERVICE_CA_FILE when the program was built.
    static ServiceConfig from_build();
};

}  // namespace batchtool
