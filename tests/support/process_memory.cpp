/*
 * Picks single figures out of Linux's /proc/self/status; on other platforms the queries give no
 * value and the reset gives false.
 */
#include "process_memory.h"

#include <QFile>
#include <QRegularExpression>

namespace {

#ifdef __linux__
// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::optional<qint64> status_field(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The whole file is matched as one string, so MultilineOption is needed for ^ and $ to match
    // at each line. For "VmRSS:   2048 kB" the captured 2048 becomes 2048 * 1024 = 2097152 bytes.
    const QRegularExpression pattern(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(name)),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(status.readAll()));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong() * 1024;
}
#else
std::optional<qint64> status_field(const char *)
{
    return std::nullopt;
}
#endif

} // namespace

std::optional<qint64> ResidentMemory::current()
{
    return status_field("VmRSS");
}

std::optional<qint64> ResidentMemory::peak()
{
    return status_field("VmHWM");
}

bool ResidentMemory::reset_peak()
{
#ifdef __linux__
    // Writing 5 to clear_refs resets the peak resident size (Linux 4.0 and later).
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    return clear_refs.open(QIODevice::WriteOnly) && clear_refs.write("5") == 1;
#else
    return false;
#endif
}
