/*
 * Picks the source of hotkey events from the session's environment and moves both handlers into
 * the one route it makes.
 */
#include "hotkey/hotkey_route.h"

#include <utility>

#include "hotkey/portal_hotkey.h"

namespace batchtool {
std::unique_ptr<HotkeyRoute> make_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                               HotkeyRoute::ReportHandler report,
                                               const HotkeyRouteOptions& options) {
    const SessionEnvironment session = options.session.value_or(SessionEnvironment::from_process());
    if (session.is_wayland()) {
        // The keyboard hook's maker goes along as the fallback; the bus address matters on this
        // branch only.
        return make_portal_hotkey_route(std::move(on_key), std::move(report), options.bus_address,
                                        &make_keyboard_hook_route);
    }
    return make_keyboard_hook_route(std::move(on_key), std::move(report));
}

}  // namespace batchtool
