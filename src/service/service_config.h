#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace batchtool {

// Where and how the voice service is reached. The program takes the values
// compiled in by the build; tests point it at a local stand-in.
struct ServiceConfig {
    std::string base_url;                 // e.g. https://api.example.com, no trailing "/"
    std::string key_header = "X-Api-Key";
    std::string ca_file;                  // empty: the system's trusted certificates
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds list_timeout{30'000};    // voice and model lists (UI thread)
    std::chrono::milliseconds audio_timeout{180'000};  // text-to-speech and speech-to-speech
    // Replies are held in memory whole, so their size is capped far above any
    // real one: a broken or hostile service cannot fill the memory.
    std::size_t list_reply_limit = std::size_t{16} << 20;    // lists and every error reply
    std::size_t audio_reply_limit = std::size_t{256} << 20;  // one audio file

    // The values set with VOICE_SERVICE_URL, VOICE_SERVICE_KEY_HEADER and
    // VOICE_SERVICE_CA_FILE when the program was built.
    static ServiceConfig from_build();
};

}  // namespace batchtool
