#include <utility>

#include "hotkey/hotkey_route.h"
#include "hotkey/keyboard_hook.h"

namespace batchtool {
namespace {

// The keyboard hook as a route: it sees every key of the desktop without
// registering any.
class KeyboardHookRoute final : public HotkeyRoute {
  public:
    KeyboardHookRoute(KeyHandler on_key, ReportHandler report)
        : hook_(std::move(on_key), [report = std::move(report)](const std::string& reason) {
              report("Hotkey unavailable: " + reason);
          }) {}

    Status wait_installed() const override { return hook_.wait_installed(); }
    std::uint64_t events_seen() const override { return hook_.events_seen(); }

  private:
    KeyboardHook hook_;
};

}  // namespace

std::unique_ptr<HotkeyRoute> make_keyboard_hook_route(HotkeyRoute::KeyHandler on_key,
                                                      HotkeyRoute::ReportHandler report) {
    return std::make_unique<KeyboardHookRoute>(std::move(on_key), std::move(report));
}

}  // namespace batchtool
