#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace batchtool {

// The user's credential store, holding the API key under one fixed entry.
// Neither operation ever writes the key to a file, and neither blocks for
// longer than the store's time limit.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The stored key; empty when the store holds none.
    virtual Result<std::string> load() = 0;
    virtual Status save(std::string_view key) = 0;
};

// The desktop Secret Service (libsecret). Failures carry the store's own
// description; a call that gets no answer within `time_limit` (a locked
// keyring waiting on an unlock prompt, say) is cancelled and fails.
// The entry lives in the default collection with the attributes
// service="Veltaris Batch Tool" and account="api_key" (schema
// "com.veltaris.BatchTool", label "Veltaris' Batch Tool API key"); any item with
// those two attributes is found, so
//   secret-tool lookup service "Veltaris Batch Tool" account api_key
// shows the key. Safe to use from several threads at once.
std::unique_ptr<KeyStore> make_secret_service_key_store(
    std::chrono::milliseconds time_limit = std::chrono::seconds(10));

// Begins loading the credential store's library on a thread of its own, so
// that the first load() or save() finds it loaded. Called by
// make_secret_service_key_store(); the thread is started once.
void start_loading_secret_service();

}  // namespace batchtool
