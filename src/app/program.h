#pragma once

#include <functional>

#include "app/app.h"

namespace batchtool {

// The whole program after QApplication exists: builds the main window and
// `App` (start-up), routes the close request to `on_closing`, shows the window
// and runs the event loop. `started` runs once the event loop is about to run.
// Returns the event loop's exit code; the caller must then end the process
// without waiting for worker threads.
int run_program(AppOptions options, const std::function<void(App&)>& started = {});

}  // namespace batchtool
