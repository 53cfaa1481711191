#include "standard_streams.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// A windowed program started without standard handles (from the Start menu,
// or from a console) has numbers 0 to 2 without a handle: -1, or -2.
bool is_open(int fd)
{
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2 && handle != 0;
}

void open_on(int fd, const char *device)
{
    const int opened = _open(device, fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0)
        return;
    if (opened != fd) {
        _dup2(opened, fd);
        _close(opened);
    }
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    SetStdHandle(which[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

} // namespace

void open_closed_standard_streams()
{
    // Started from a console (cmd, PowerShell), a windowed program gets no
    // standard handles: its lines then go to that console; else nowhere.
    bool asked = false;
    bool console = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd))
            continue;
        if (fd > 0 && !asked) {
            asked = true;
            console = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
        }
        open_on(fd, fd > 0 && console ? "CONOUT$" : "NUL");
    }
    clearerr(stdout);
    clearerr(stderr);
    // Lines go out byte for byte, ended by \n as in the log file: the text
    // mode of the C runtime would write each \n as \r\n.
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}
