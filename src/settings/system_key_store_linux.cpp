/*
 * Builds the Linux credential store, passing the time limit on unchanged.
 */
#include "settings/system_key_store.h"

namespace batchtool {

std::unique_ptr<KeyStore> make_system_key_store(std::chrono::milliseconds time_limit) {
    return make_secret_service_key_store(time_limit);
}

}  // namespace batchtool
