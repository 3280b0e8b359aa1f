#include "app/app.h"

namespace batchtool {

// ---- Recording -------------------------------------------------------------

void App::toggle_recording() {}

}  // namespace batchtool
