/*
 * Appends time-stamped lines to a log file, holding back a line that was already written within
 * the repeat window and later writing how often it recurred. New lines, counts and the closing
 * counts pass through one writing step, which also moves a full file aside and starts a new one.
 * The first failure ends logging for good: its message is kept for take_failure, and further lines
 * are dropped.
 */
#include "log_file.h"

#include "fs_path.h"

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

bool window_over(const QDateTime &written, const QDateTime &now)
{
    const qint64 elapsed = written.msecsTo(now);
    // A clock set back makes every remembered line new again.
    return elapsed < 0 || elapsed >= LogFile::repeat_window_ms;
}

} // namespace

LogFile::LogFile(const QString &path, Clock clock) : path_(path), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
    file_.setFileName(path_);
    // Unbuffered: every line is one write to the file, nothing waits in a buffer.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        fail(file_.errorString());
        return;
    }
    // An existing file is continued, so its present size counts towards the limit.
    size_ = file_.size();
}

LogFile::~LogFile()
{
    // Harmless after an explicit finish(), since counts already written have been reset to 0.
    finish();
}

void LogFile::add(const QString &line)
{
    if (failed_)
        return;
    const QDateTime now = clock_();
    // Comes before the lookup, so that a line whose window has passed is written again instead of
    // counted.
    forget_expired(now);
    const auto found = remembered_.find(line);
    if (found != remembered_.end()) {
        // The time of writing is not renewed, so a line that keeps recurring still appears once
        // per window.
        ++found->repeats;
        return;
    }
    // Pending counts go ahead of the new line: A, A, A, B gives "A", "A (gentaget 2 gange)", "B".
    // A stays remembered, so another A within its window is counted from 1.
    write_counts(now);
    write_stamped(now, line);
    if (remembered_.size() >= max_remembered) {
        // The counts were just written, so the oldest has none pending.
        const auto oldest =
            std::min_element(remembered_.begin(), remembered_.end(),
                             [](const Remembered &a, const Remembered &b) { return a.order < b.order; });
        remembered_.erase(oldest);
    }
    remembered_.insert(line, Remembered{now, next_order_++, 0});
}

void LogFile::finish()
{
    if (failed_)
        return;
    write_counts(clock_());
}

QString LogFile::take_failure()
{
    // Hands the message over once; later calls return an empty string, while the log stays failed.
    return std::exchange(failure_, QString());
}

void LogFile::forget_expired(const QDateTime &now)
{
    // Collected first and written after the loop, because a failing write clears remembered_ and
    // would invalidate the iterator. The sort restores the order in which the lines were first
    // written.
    std::vector<std::pair<qint64, std::pair<QString, int>>> counts;
    for (auto it = remembered_.begin(); it != remembered_.end();) {
        if (!window_over(it->written, now)) {
            ++it;
            continue;
        }
        if (it->repeats > 0)
            counts.push_back({it->order, {it.key(), it->repeats}});
        it = remembered_.erase(it);
    }
    std::sort(counts.begin(), counts.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &count : counts)
        write_count(now, count.second.first, count.second.second);
}

void LogFile::write_counts(const QDateTime &now)
{
    std::vector<std::pair<qint64, QString>> pending;
    for (auto it = remembered_.cbegin(); it != remembered_.cend(); ++it)
        if (it->repeats > 0)
            pending.push_back({it->order, it.key()});
    std::sort(pending.begin(), pending.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &line : pending) {
        Remembered &entry = remembered_[line.second];
        write_count(now, line.second, std::exchange(entry.repeats, 0));
    }
}

void LogFile::write_count(const QDateTime &now, const QString &line, int repeats)
{
    write_stamped(now, QStringLiteral("%1 (gentaget %2 gange)").arg(line).arg(repeats));
}

void LogFile::write_stamped(const QDateTime &now, const QString &text)
{
    if (failed_)
        return;
    QByteArray bytes = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    bytes.append(' ');
    bytes.append(text.toUtf8());
    bytes.append('\n');
    // The size is in UTF-8 bytes. An empty file takes a line of any length, since starting another
    // file would give it no more room.
    if (size_ > 0 && size_ + bytes.size() > max_bytes && !start_new_file())
        return;
    if (file_.write(bytes) != bytes.size()) {
        fail(file_.errorString());
        return;
    }
    size_ += bytes.size();
}

bool LogFile::start_new_file()
{
    // Closed before the rename, which Windows refuses for an open file.
    file_.close();
    const QString older = path_ + QStringLiteral(".1");
    std::error_code code;
    std::filesystem::remove(to_fs_path(older), code);
    // Sets the code anew, so only the rename decides about failure. One older file is kept; its
    // predecessor is lost.
    std::filesystem::rename(to_fs_path(path_), to_fs_path(older), code);
    if (code) {
        fail(QString::fromLocal8Bit(code.message().c_str()));
        return false;
    }
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        fail(file_.errorString());
        return false;
    }
    size_ = 0;
    return true;
}

// Callers pass the error text as a copy made before the call, since closing the file resets its
// error.
void LogFile::fail(const QString &reason)
{
    failed_ = true;
    file_.close();
    remembered_.clear();
    failure_ = QStringLiteral("Logfilen %1 kan ikke skrives: %2").arg(QDir::toNativeSeparators(path_), reason);
}
