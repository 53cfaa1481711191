#include "foreground.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

void allow_foreground_window(qint64 pid)
{
    // Fails harmlessly when this process may not pass the right on itself;
    // the window then flashes in the taskbar instead.
    AllowSetForegroundWindow(static_cast<DWORD>(pid));
}
