#include "service/service_config.h"

#include <string_view>

namespace batchtool {

ServiceConfig ServiceConfig::from_build() {
    ServiceConfig config;
    std::string_view url = VOICE_SERVICE_URL;
    // The paths are appended with their own leading "/", so a base written
    // with a trailing one would give "//v1/voices".
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    config.base_url = std::string(url);
    config.key_header = VOICE_SERVICE_KEY_HEADER;
    if (config.key_header.empty()) config.key_header = "X-Api-Key";
    config.ca_file = VOICE_SERVICE_CA_FILE;
    return config;
}

}  // namespace batchtool
