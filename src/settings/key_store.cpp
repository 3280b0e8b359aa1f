/*
 * Keeps the API key in the desktop Secret Service through libsecret's blocking calls. load() and
 * save() each take the current cancellable, connect to the service, and then look up or store the
 * item identified by its two attributes. give_up_calls() can run on another thread meanwhile: it
 * swaps in a new cancellable and cancels the old one, and a call that fails as cancelled gets the
 * no-answer text from describe(). Smart pointers with GLib and libsecret deleters release the
 * objects on every return path.
 */
#include "settings/key_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <utility>

namespace batchtool {
namespace {

// Lookups ignore the schema name (DONT_MATCH_NAME) so that an entry made by
// another client with the same two attributes, e.g. `secret-tool store`, is
// found too.
const SecretSchema KEY_SCHEMA = {
    "com.veltaris.BatchTool",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};
constexpr const char* SERVICE_ATTRIBUTE = "Veltaris Batch Tool";
constexpr const char* ACCOUNT_ATTRIBUTE = "api_key";
constexpr const char* ITEM_LABEL = "Veltaris' Batch Tool API key";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, TableUnref>;

// The names must match those in KEY_SCHEMA, and the closing nullptr ends the variadic list. The
// caller owns the table; a temporary lives until the end of the full expression, which covers the
// blocking call it is passed to.
AttributesPtr key_attributes() {
    return AttributesPtr(secret_attributes_build(&KEY_SCHEMA, "service", SERVICE_ATTRIBUTE,
                                                 "account", ACCOUNT_ATTRIBUTE, nullptr));
}

// Used with a shared_ptr, because a running call keeps its cancellable after give_up_calls() has
// replaced the store's own reference.
struct CancellableUnref {
    void operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }
};
using CancellablePtr = std::shared_ptr<GCancellable>;

class SecretServiceKeyStore final : public KeyStore {
  public:
    explicit SecretServiceKeyStore(std::chrono::milliseconds time_limit)
        : time_limit_(time_limit) {}

    std::chrono::milliseconds time_limit() const override { return time_limit_; }

    // Calls under way share one cancellable; giving them up cancels it and
    // gives the calls to come a fresh one.
    void give_up_calls() override {
        CancellablePtr given_up;
        {
            const std::lock_guard lock(mutex_);
            // Swapped under the lock, so a starting call gets either the old cancellable, which is
            // about to be cancelled, or the new one.
            given_up = std::exchange(cancellable_, fresh_cancellable());
        }
        // Done outside the lock: cancelling runs the connected handlers at once, and new calls
        // would otherwise wait for them in current_cancellable(). given_up keeps the object alive
        // until this returns.
        g_cancellable_cancel(given_up.get());
    }

    // The Secret Service itself is asked, never libsecret's password
    // functions: those may pick its file backend (SECRET_BACKEND=file, or in
    // a sandbox), which keeps secrets in a file.
    Result<std::string> load() override {
        const CancellablePtr cancellable = current_cancellable();
        // Shared by both libsecret calls. GLib wants it null on entry, which holds for the second
        // call because that one runs only if the first returned a service.
        GError* raw_error = nullptr;
        ServicePtr service(
            secret_service_get_sync(SECRET_SERVICE_NONE, cancellable.get(), &raw_error));
        ValuePtr value;
        if (service) {
            value.reset(secret_service_lookup_sync(
                service.get(), &KEY_SCHEMA, key_attributes().get(), cancellable.get(), &raw_error));
        }
        ErrorPtr error(raw_error);
        if (error) return failure(describe(*error));
        if (!service) return failure("credential store: the Secret Service is not available");
        // With errors ruled out above, a null value means that no item matched, which is an empty
        // key and not a failure.
        if (!value) return std::string();
        const gchar* text = secret_value_get_text(value.get());
        return text == nullptr ? std::string() : std::string(text);
    }

    Status save(std::string_view key) override {
        const CancellablePtr cancellable = current_cancellable();
        GError* raw_error = nullptr;
        ServicePtr service(
            secret_service_get_sync(SECRET_SERVICE_NONE, cancellable.get(), &raw_error));
        gboolean stored = FALSE;
        if (service) {
            // A string_view need not end in a null, so it is copied first; -1 makes libsecret
            // measure the text itself. The value holds its own copy, so the temporary may go.
            ValuePtr value(secret_value_new(std::string(key).c_str(), -1, "text/plain"));
            // An item with the same attributes in the default collection is updated, so saving
            // again does not add a second one.
            stored = secret_service_store_sync(service.get(), &KEY_SCHEMA, key_attributes().get(),
                                               SECRET_COLLECTION_DEFAULT, ITEM_LABEL, value.get(),
                                               cancellable.get(), &raw_error);
        }
        ErrorPtr error(raw_error);
        if (error) return failure(describe(*error));
        if (!stored) return failure("credential store: the key was not stored");
        return {};
    }

  private:
    static CancellablePtr fresh_cancellable() {
        return CancellablePtr(g_cancellable_new(), CancellableUnref{});
    }

    CancellablePtr current_cancellable() {
        const std::lock_guard lock(mutex_);
        return cancellable_;
    }

    // Only a call given up is cancelled.
    std::string describe(const GError& error) const {
        if (g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            return no_answer_description(time_limit_);
        }
        return std::string("credential store: ") + error.message;
    }

    std::chrono::milliseconds time_limit_;
    // Guards only the cancellable_ pointer and is not held during a store call, so a blocked call
    // cannot hold up give_up_calls().
    std::mutex mutex_;
    CancellablePtr cancellable_ = fresh_cancellable();
};

}  // namespace

std::unique_ptr<KeyStore> make_secret_service_key_store(std::chrono::milliseconds time_limit) {
    return std::make_unique<SecretServiceKeyStore>(time_limit);
}

}  // namespace batchtool
