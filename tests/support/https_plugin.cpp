/*
 * Hands out the plugin location fixed at build time, and one lazily made loader searching that
 * folder.
 */
#include "support/https_plugin.h"

// Set by the build (tests/support/CMakeLists.txt).
namespace built_plugin {
extern const char* const https_folder;
extern const char* const https_file_name;
}  // namespace built_plugin

namespace batchtool::testing {

std::string built_https_plugin_folder() { return built_plugin::https_folder; }

std::string built_https_plugin_file_name() { return built_plugin::https_file_name; }

std::shared_ptr<HttpsTransportLoader> built_https_plugin() {
    // Built on the first call, once even if threads race here; a caller's copy shares ownership,
    // so it keeps the loader alive past static destruction.
    static const auto loader =
        std::make_shared<HttpsTransportLoader>(std::vector{built_https_plugin_folder()});
    return loader;
}

}  // namespace batchtool::testing
