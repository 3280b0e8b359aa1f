#pragma once

#include <memory>
#include <string>

#include "hotkey/hotkey_route.h"
#include "hotkey/portal_shortcut.h"

namespace batchtool {

// The recording hotkey as a global shortcut of the desktop, through the XDG
// desktop portal's GlobalShortcuts interface on the D-Bus session bus.
//
// Everything runs on a thread of its own with an event loop: the program's
// application id is given to the portal where it keeps them, the portal is
// asked whether it offers global shortcuts, then a shortcut is registered
// for each name the user chooses in the hotkey field (portal_trigger decides
// which names may be given to the desktop, PortalBinding which calls
// register it). The shortcut's Activated signal is
// the key's press and Deactivated its release; both reach the key handler
// under the name the shortcut was registered for.
//
// When the desktop offers no such portal, or refuses the shortcut, the route
// says so and runs the route `make_fallback` makes instead (the program's is
// the X hook, which sees keys typed into X11 windows). A portal that goes
// away later ends the hotkey, with a report.
std::unique_ptr<HotkeyRoute> make_portal_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                                      HotkeyRoute::ReportHandler report,
                                                      const std::string& bus_address,
                                                      HotkeyRouteMaker make_fallback);

}  // namespace batchtool
