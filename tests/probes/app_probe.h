#pragma once

#include <cstddef>
#include <optional>

#include "app/app.h"
#include "hotkey/hotkey_route.h"
#include "probes/recording_probes.h"
#include "probes/settings_probes.h"
#include "probes/tts_probes.h"
#include "service/list_fetches.h"

namespace batchtool {

// What the window tests and the benchmarks read of the App's inner state:
// mostly to wait until it is quiet (no worker, take or store call left)
// before a check that nothing more happened. Everything else they observe
// through the widgets, the files and the HTTPS stand-in. UI thread.
class AppProbe {
  public:
    // Work started on the App's executor and not yet ended. None may be left
    // when the App is destroyed: its Executor checks.
    static int workers_running(const App& app) { return app.workers_.running(); }
    // With no take held and no worker running, nothing more of any take can
    // reach the service.
    static int takes_held(const App& app) {
        return RecordingSessionProbe::takes_held(*app.recording_session_);
    }
    static bool is_capture_open(const App& app) {
        return RecordingSessionProbe::is_capture_open(*app.recording_session_);
    }
    // Credential-store calls whose thread has not yet handed its answer back
    // to the UI thread, abandoned ones included.
    static int key_store_calls_out(const App& app) {
        return ApiKeySettingsProbe::calls_out(*app.key_settings_);
    }
    // The start-up key load: waiting for the window's first show, out, or done.
    static StartUpKeyLoad start_up_key_load(const App& app) {
        return ApiKeySettingsProbe::start_up_load(*app.key_settings_);
    }
    // The voice and model list fetches: asked, out, sending.
    static const ListFetches& list_fetches(const App& app) { return *app.list_fetches_; }
    // While the newest batch run waits with nothing more being sent: the rows
    // of it sent by then.
    static std::optional<std::size_t> batch_waiting_with_sent(const App& app) {
        return GenerationsProbe::batch_waiting_with_sent(*app.generations_);
    }
    // The route started at start-up (the X hook, or the desktop's global
    // shortcut on Wayland); always there, even when it could not install
    // itself, which its wait_installed() says.
    static const HotkeyRoute& hotkey_route(const App& app) { return *app.hotkey_route_; }
};

}  // namespace batchtool
