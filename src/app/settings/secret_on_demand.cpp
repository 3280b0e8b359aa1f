// libsecret, loaded at the first credential-store call rather than before
// main(): it brings GIO and GObject with it, whose loading would otherwise
// delay the first shown window. The window makes its store calls on threads
// of their own, the first once the window has shown, so the loading happens
// there too.
//
// The GIO and GObject calls the store makes are resolved through libsecret's
// handle too, which reaches the libraries it depends on. Without libsecret,
// no service is found ("the Secret Service is not available") and the rest
// does nothing.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <pthread.h>

#include <cstdarg>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/settings/key_store.h"
#include "common/on_demand.h"

namespace batchtool {
namespace {

const OnDemandLibrary& libsecret() {
    static const OnDemandLibrary library("libsecret-1.so.0");
    return library;
}

}  // namespace

void start_loading_secret_service() {
    static std::once_flag started;
    std::call_once(started, [] {
        try {
            std::thread([] {
                pthread_setname_np(pthread_self(), "secret-load");
                libsecret();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the first load() or save() loads it instead.
        }
    });
}

}  // namespace batchtool

using batchtool::libsecret;

#define BATCHTOOL_SECRET_FORWARD(...) BATCHTOOL_FORWARD(libsecret, __VA_ARGS__)

BATCHTOOL_SECRET_FORWARD(SecretService*, secret_service_get_sync,
                         (SecretServiceFlags flags, GCancellable* cancellable, GError** error),
                         (flags, cancellable, error), nullptr)
BATCHTOOL_SECRET_FORWARD(SecretValue*, secret_service_lookup_sync,
                         (SecretService * service, const SecretSchema* schema,
                          GHashTable* attributes, GCancellable* cancellable, GError** error),
                         (service, schema, attributes, cancellable, error), nullptr)
BATCHTOOL_SECRET_FORWARD(gboolean, secret_service_store_sync,
                         (SecretService * service, const SecretSchema* schema,
                          GHashTable* attributes, const gchar* collection, const gchar* label,
                          SecretValue* value, GCancellable* cancellable, GError** error),
                         (service, schema, attributes, collection, label, value, cancellable,
                          error),
                         FALSE)
BATCHTOOL_SECRET_FORWARD(SecretValue*, secret_value_new,
                         (const gchar* secret, gssize length, const gchar* content_type),
                         (secret, length, content_type), nullptr)
BATCHTOOL_SECRET_FORWARD(const gchar*, secret_value_get_text, (SecretValue * value), (value),
                         nullptr)
BATCHTOOL_SECRET_FORWARD(GCancellable*, g_cancellable_new, (void), (), nullptr)
BATCHTOOL_SECRET_FORWARD(GQuark, g_io_error_quark, (void), (), 0)
BATCHTOOL_FORWARD_VOID(libsecret, secret_value_unref, (gpointer value), (value))
BATCHTOOL_FORWARD_VOID(libsecret, g_cancellable_cancel, (GCancellable * cancellable),
                       (cancellable))
BATCHTOOL_FORWARD_VOID(libsecret, g_object_unref, (gpointer object), (object))

// Variadic: the list is passed on to its va_list form.
extern "C" GHashTable* secret_attributes_build(const SecretSchema* schema, ...) {
    using Buildv = GHashTable* (*)(const SecretSchema*, va_list);
    static const auto real = libsecret().resolve<Buildv>("secret_attributes_buildv");
    if (real == nullptr) return nullptr;
    va_list args;
    va_start(args, schema);
    GHashTable* table = real(schema, args);
    va_end(args);
    return table;
}
