#include "foreground.h"

// X11 and Wayland leave the raise of a window to its own program and the
// window manager.
void allow_foreground_window(qint64) {}
