#pragma once

#include <chrono>
#include <memory>

#include "settings/key_store.h"

namespace batchtool {

// The credential store of the platform the program was built for: the
// Secret Service on Linux (make_secret_service_key_store), the Credential
// Manager on Windows (make_credential_manager_key_store).
std::unique_ptr<KeyStore> make_system_key_store(
    std::chrono::milliseconds time_limit = KEY_STORE_TIME_LIMIT);

}  // namespace batchtool
