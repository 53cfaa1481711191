/*
 * Writes time-stamped lines to a log file and folds repeated ones into counts. A line passes from
 * add through the expiry of old entries and the lookup of repeats to _write_stamped, which counts
 * go through as well and which starts a new file when needed. The hash and the queue hold the same
 * lines and change together, and pending is the number of entries with a nonzero count.
 */
#include "log_file.h"

#include "fs_path.h"

#include <QDir>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// A line written at 0 ms is still remembered at 599999 ms and is over at 600000 ms.
bool window_over(qint64 written_ms, qint64 now_ms)
{
    const qint64 elapsed = now_ms - written_ms;
    // A clock set back makes the remembered line new again.
    return elapsed < 0 || elapsed >= LogFile::repeat_window_ms;
}

} // namespace

LogFile::LogFile(const QString &path, Clock clock) : path(path), local_time(std::move(clock))
{
    if (!local_time)
        local_time = [] { return QDateTime::currentDateTime(); };
    file.setFileName(path);
    // Unbuffered: every line is one write to the file, nothing waits in a buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        _fail(file.errorString());
        return;
    }
    size = file.size();
}

LogFile::~LogFile()
{
    finish();
}

void LogFile::add(const QString &line)
{
    if (has_failed)
        return;
    const QDateTime now = local_time();
    // Comes before the lookup, so that a line whose window has ended is not found and gets written
    // anew.
    _forget_expired(now);
    const auto found = remembered.find(line);
    if (found != remembered.end()) {
        // The time of writing stays as it was, so repeats do not prolong the window.
        if (found->repeats++ == 0)
            ++pending;
        return;
    }
    _write_counts(now);
    _write_stamped(now, line);
    if (static_cast<int>(written_order.size()) >= max_remembered)
        _forget_oldest(now);
    remembered.insert(line, Remembered{now.toMSecsSinceEpoch(), 0});
    written_order.push_back(line);
}

void LogFile::finish()
{
    if (has_failed)
        return;
    _write_counts(local_time());
}

QString LogFile::take_failure()
{
    return std::exchange(failure, QString());
}

// The remembered lines are in the order written, so the expired ones are at the front.
void LogFile::_forget_expired(const QDateTime &now)
{
    const qint64 now_ms = now.toMSecsSinceEpoch();
    while (!written_order.empty() && window_over(remembered.value(written_order.front()).written_ms, now_ms))
        _forget_oldest(now);
}

void LogFile::_forget_oldest(const QDateTime &now)
{
    const QString line = written_order.front();
    written_order.pop_front();
    const int repeats = remembered.take(line).repeats;
    if (repeats > 0) {
        --pending;
        _write_count(now, line, repeats);
    }
}

// Entries stay remembered with their count back at zero. If A comes three times and then B, the
// file gets A, A with a count of 2, then B; a further A within the window counts from 1.
void LogFile::_write_counts(const QDateTime &now)
{
    for (auto it = written_order.cbegin(); pending > 0 && !has_failed && it != written_order.cend(); ++it) {
        Remembered &entry = remembered[*it];
        if (entry.repeats == 0)
            continue;
        --pending;
        _write_count(now, *it, std::exchange(entry.repeats, 0));
    }
}

void LogFile::_write_count(const QDateTime &now, const QString &line, int repeats)
{
    _write_stamped(now, QStringLiteral("%1 (gentaget %2 gange)").arg(line).arg(repeats));
}

void LogFile::_write_stamped(const QDateTime &now, const QString &text)
{
    if (has_failed)
        return;
    QByteArray bytes = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    bytes.append(' ');
    bytes.append(text.toUtf8());
    bytes.append('\n');
    // With 1048500 bytes in the file, a 76-byte line still fits the 1048576 allowed, and a 77-byte
    // one goes to a new file.
    if (size > 0 && size + bytes.size() > max_bytes && !_start_new_file())
        return;
    if (file.write(bytes) != bytes.size()) {
        _fail(file.errorString());
        return;
    }
    size += bytes.size();
}

bool LogFile::_start_new_file()
{
    // Closed first, as Windows can refuse to rename an open file.
    file.close();
    const QString older = path + QStringLiteral(".1");
    std::error_code code;
    std::filesystem::remove(to_fs_path(older), code);
    // The rename sets the code anew, so a failed removal alone does not stop the log.
    std::filesystem::rename(to_fs_path(path), to_fs_path(older), code);
    if (code) {
        _fail(QString::fromLocal8Bit(code.message().c_str()));
        return false;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        _fail(file.errorString());
        return false;
    }
    size = 0;
    return true;
}

// Sets the flag that turns later writes into no-ops; counts still pending are lost.
void LogFile::_fail(const QString &reason)
{
    has_failed = true;
    file.close();
    failure = QStringLiteral("Logfilen %1 kan ikke skrives: %2").arg(QDir::toNativeSeparators(path), reason);
}
