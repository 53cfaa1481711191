/*
 * Encodes a line as UTF-8, joins the newline to the same buffer, then writes and flushes it to the
 * chosen standard stream.
 */
#include "diagnostics.h"

#include <cstdio>

namespace {

void write_line(std::FILE *stream, const QString &line)
{
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void print_diagnostic(const QString &line)
{
    write_line(stdout, line);
}

void print_error_diagnostic(const QString &line)
{
    write_line(stderr, line);
}
