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

CapturedOutput::CapturedOutput(std::FILE *stream) : stream_(stream), fd_(fileno(stream))
{
    std::fflush(stream_);
    if (!file_.open())
        qFatal("cannot open capture file");
    saved_fd_ = dup(fd_);
    dup2(static_cast<int>(file_.handle()), fd_);
}

CapturedOutput::~CapturedOutput()
{
    std::fflush(stream_);
    if (saved_fd_ >= 0) {
        dup2(saved_fd_, fd_);
        close(saved_fd_);
    }
}

QByteArray CapturedOutput::text()
{
    std::fflush(stream_);
    QFile reader(file_.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return QByteArray();
    return reader.readAll();
}
