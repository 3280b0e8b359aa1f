// Runs one key store call against a credential store that cannot serve, in a
// process of its own: libsecret keeps its bus connection for the life of a
// process, so each broken store needs a fresh one.
//
// Usage: key_store_probe unreachable|silent load|save LIMIT_MS [KEY]
//   unreachable  the session bus address names a socket that does not exist
//   silent       a private bus on which the Secret Service name is owned by a
//                connection that never answers a call
// Prints one line: "stored", "loaded N" (N = length of the key) or
// "failed: DESCRIPTION".

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/key_store.h"
#include "settings/key_store_calls.h"

namespace {

GDBusMessage* drop_method_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

[[noreturn]] void die(const std::string& what, GError* error = nullptr) {
    std::printf("setup failed: %s%s%s\n", what.c_str(), error ? ": " : "",
                error ? error->message : "");
    std::exit(2);
}

// Starts a bus daemon of our own and takes the Secret Service name on it with
// a connection that swallows every call. Returns the daemon's process id.
GPid start_silent_store() {
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
    GPid daemon = 0;
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, &daemon, nullptr, &out, nullptr, &error)) {
        die("dbus-daemon", error);
    }
    std::string address;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
    if (address.empty()) die("dbus-daemon printed no address");

    GDBusConnection* owner = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (owner == nullptr) die("connecting the silent owner", error);
    g_dbus_connection_add_filter(owner, drop_method_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) die("RequestName", error);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) die("the Secret Service name was not granted");
    // The owner connection stays open until the process ends.

    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return daemon;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s unreachable|silent load|save LIMIT_MS [KEY]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string operation = argv[2];
    const std::chrono::milliseconds limit(std::atoll(argv[3]));
    const std::string key = argc > 4 ? argv[4] : "";

    GPid daemon = 0;
    if (mode == "unreachable") {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/batchtool-test-bus", 1);
    } else if (mode == "silent") {
        daemon = start_silent_store();
    } else {
        die("unknown mode " + mode);
    }

    // Through the calls the program makes, which keep the store's time limit.
    const batchtool::KeyStoreCalls calls(batchtool::make_secret_service_key_store(limit));
    std::string line;
    if (operation == "load") {
        auto loaded = calls.load_and_wait();
        line = loaded ? "loaded " + std::to_string(loaded->size()) : "failed: " + loaded.error();
    } else {
        auto saved = calls.save_and_wait(key);
        line = saved ? std::string("stored") : "failed: " + saved.error();
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    if (daemon != 0) {
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
    }
    return 0;
}
