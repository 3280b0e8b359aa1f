#pragma once

typedef struct _XDisplay Display;

namespace batchtool {

// Opens a connection to the X display that $DISPLAY names (Xlib reads it).
// An X server may refuse a new connection for a moment, as Xvfb does now and
// then while it is still taking down earlier ones: a display that is named
// is tried a few times before this gives up. Null when none could be opened.
Display* open_x_display();

}  // namespace batchtool
