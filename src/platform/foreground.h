#pragma once

#include <QtGlobal>

// Allows the process `pid` to bring its window to the foreground, which
// Windows grants only to the program the user works in, and that one may
// pass on. Nothing to do elsewhere.
void allow_foreground_window(qint64 pid);
