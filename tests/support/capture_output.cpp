/*
 * Points the stream's descriptor at a temporary file and later back again, flushing stdio before
 * each switch and each read so that buffered text ends up on the right side.
 */
#include "capture_output.h"

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

CapturedOutput::CapturedOutput(std::FILE *stream) : stream(stream), fd(fileno(stream))
{
    std::fflush(stream);
    if (!file.open())
        qFatal("cannot open capture file");
    // Keeps the original target reachable once dup2 has replaced it.
    saved_fd = dup(fd);
    dup2(static_cast<int>(file.handle()), fd);
}

CapturedOutput::~CapturedOutput()
{
    std::fflush(stream);
    if (saved_fd >= 0) {
        dup2(saved_fd, fd);
        close(saved_fd);
    }
}

QByteArray CapturedOutput::text()
{
    std::fflush(stream);
    // A separate handle reads from the start without moving the write position that fd shares with
    // the temporary file.
    QFile reader(file.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return QByteArray();
    return reader.readAll();
}
