#pragma once

#include <memory>
#include <string>

#include "service/https_transport_loader.h"

namespace batchtool::testing {

// The folder this build puts the HTTPS plugin in (beside BatchGen), and the
// plugin's file name there.
std::string built_https_plugin_folder();
std::string built_https_plugin_file_name();

// One loader per test process over that folder, which every stand-in's
// config() hands on: the tests' requests go through the plugin as the
// program's do.
std::shared_ptr<HttpsTransportLoader> built_https_plugin();

}  // namespace batchtool::testing
