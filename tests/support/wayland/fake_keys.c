// Presses and releases keys in a KWin session as a keyboard would, through
// the compositor's fake-input protocol. Reads one command per line on
// standard input, "press CODE" or "release CODE" (Linux evdev key codes), and
// answers each with "ok" once the compositor has taken it, or "error ..." on
// standard output. Exits 0 at the end of its input, 1 when it cannot connect
// or the compositor does not offer the protocol.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        printf("error: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (fake_input == NULL) {
        printf("error: the compositor offers no fake input (version 4)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "batchtool tests", "key presses of tests");
    if (wl_display_roundtrip(display) < 0) {
        printf("error: the compositor closed the connection\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin) != NULL) {
        char what[16];
        unsigned code;
        if (sscanf(line, "%15s %u", what, &code) != 2 ||
            (strcmp(what, "press") != 0 && strcmp(what, "release") != 0)) {
            printf("error: not a command: %s", line);
            fflush(stdout);
            continue;
        }
        org_kde_kwin_fake_input_keyboard_key(fake_input, code,
                                             strcmp(what, "press") == 0
                                                 ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                 : WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_roundtrip(display) < 0) {
            printf("error: the compositor closed the connection\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
