#include <utility>

#include "hotkey/hotkey_route.h"

namespace batchtool {

// Windows has one route: the low-level keyboard hook.
std::unique_ptr<HotkeyRoute> make_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                               HotkeyRoute::ReportHandler report,
                                               const HotkeyRouteOptions&) {
    return make_keyboard_hook_route(std::move(on_key), std::move(report));
}

}  // namespace batchtool
