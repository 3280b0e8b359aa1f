#include <utility>

#include "hotkey/hotkey_route.h"
#include "hotkey/keyboard_hook.h"

namespace batchtool {
namespace {

// Windows has one route: the low-level keyboard hook, which sees every key of
// the desktop without registering any.
class WindowsHotkeyRoute final : public HotkeyRoute {
  public:
    WindowsHotkeyRoute(KeyHandler on_key, ReportHandler report)
        : hook_(std::move(on_key), [report = std::move(report)](const std::string& reason) {
              report("Hotkey unavailable: " + reason);
          }) {}

    Status wait_installed() const override { return hook_.wait_installed(); }
    std::uint64_t events_seen() const override { return hook_.events_seen(); }

  private:
    KeyboardHook hook_;
};

}  // namespace

std::unique_ptr<HotkeyRoute> make_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                               HotkeyRoute::ReportHandler report,
                                               const HotkeyRouteOptions&) {
    return std::make_unique<WindowsHotkeyRoute>(std::move(on_key), std::move(report));
}

}  // namespace batchtool
