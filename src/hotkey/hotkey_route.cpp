#include "hotkey/hotkey_route.h"

#include <utility>

#include "hotkey/keyboard_hook.h"
#include "hotkey/portal_hotkey.h"

namespace batchtool {
namespace {

class XHotkeyRoute final : public HotkeyRoute {
  public:
    XHotkeyRoute(KeyHandler on_key, ReportHandler report)
        : hook_(std::move(on_key), [report = std::move(report)](const std::string& reason) {
              report("Hotkey unavailable: " + reason);
          }) {}

    Status wait_installed() const override { return hook_.wait_installed(); }
    std::uint64_t events_seen() const override { return hook_.events_seen(); }

  private:
    KeyboardHook hook_;
};

}  // namespace

std::unique_ptr<HotkeyRoute> make_x_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                                 HotkeyRoute::ReportHandler report) {
    return std::make_unique<XHotkeyRoute>(std::move(on_key), std::move(report));
}

std::unique_ptr<HotkeyRoute> make_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                               HotkeyRoute::ReportHandler report,
                                               const HotkeyRouteOptions& options) {
    const SessionEnvironment session = options.session.value_or(SessionEnvironment::from_process());
    if (session.is_wayland()) {
        return make_portal_hotkey_route(std::move(on_key), std::move(report), options.bus_address,
                                        &make_x_hotkey_route);
    }
    return make_x_hotkey_route(std::move(on_key), std::move(report));
}

}  // namespace batchtool
