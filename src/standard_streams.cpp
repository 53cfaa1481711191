#include "standard_streams.h"

// ---- Platform seam: file descriptors and the null device.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

namespace {

bool is_open(int fd)
{
    return _get_osfhandle(fd) != -1;
}

int open_null(int fd)
{
    return _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
}

void move_to(int from, int to)
{
    _dup2(from, to);
    _close(from);
}

} // namespace
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int open_null(int fd)
{
    return open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

void move_to(int from, int to)
{
    dup2(from, to);
    close(from);
}

} // namespace
#endif

void open_closed_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd))
            continue;
        // The lowest free number is this one, since the lower ones are open.
        const int null_fd = open_null(fd);
        if (null_fd >= 0 && null_fd != fd)
            move_to(null_fd, fd);
    }
}
