#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>

// Captures what this process writes to standard output or standard error
// (the file descriptor itself, so C stdio and Qt alike) while it lives.
class CapturedOutput
{
public:
    explicit CapturedOutput(std::FILE *stream);
    ~CapturedOutput();

    // Everything written since construction; the capture goes on.
    QByteArray text();

private:
    std::FILE *stream;
    int fd;
    int saved_fd = -1;
    QTemporaryFile file;
};
