#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace batchtool {

// How long a credential-store call may go without an answer before it is
// given up: a locked keyring may wait on an unlock prompt without end.
constexpr std::chrono::milliseconds KEY_STORE_TIME_LIMIT = std::chrono::seconds(10);

// The user's credential store, holding the API key under one fixed entry.
// Neither operation ever writes the key to a file. Either may block: a store
// that must be unlocked first waits for the user, and not every store can end
// such a wait, so callers that must not wait make their calls on a thread of
// their own (see KeyStoreCalls) and give up after time_limit(), telling the
// store with give_up_calls().
class KeyStore {
  public:
    virtual ~KeyStore() = default;
    // The stored key; empty when the store holds none.
    virtual Result<std::string> load() = 0;
    virtual Status save(std::string_view key) = 0;
    // How long a caller waits for an answer before telling the user so.
    virtual std::chrono::milliseconds time_limit() const { return KEY_STORE_TIME_LIMIT; }
    // Any thread: the calls under way have been given up. Each ends as soon
    // as the store lets it, failing; calls made later are not affected.
    virtual void give_up_calls() {}
};

// The failure a call reports when it had no answer within `limit`.
std::string no_answer_description(std::chrono::milliseconds limit);

// The desktop Secret Service (libsecret). Failures carry the store's own
// description; calls given up (a locked keyring waiting on an unlock prompt,
// say) are cancelled and fail, as far as libsecret lets them be cancelled: a
// call waiting on a prompt may go on. `time_limit` is what its callers wait.
// The entry lives in the default collection with the attributes
// service="Veltaris Batch Tool" and account="api_key" (schema
// "com.veltaris.BatchTool", label "Veltaris' Batch Tool API key"); any item with
// those two attributes is found, so
//   secret-tool lookup service "Veltaris Batch Tool" account api_key
// shows the key. Safe to use from several threads at once.
std::unique_ptr<KeyStore> make_secret_service_key_store(
    std::chrono::milliseconds time_limit = KEY_STORE_TIME_LIMIT);

}  // namespace batchtool
