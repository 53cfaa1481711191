#include "log_file.h"

#include "fs_path.h"

#include <QDir>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

bool window_over(qint64 written_ms, qint64 now_ms)
{
    const qint64 elapsed = now_ms - written_ms;
    // A clock set back makes the remembered line new again.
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
    size_ = file_.size();
}

LogFile::~LogFile()
{
    finish();
}

void LogFile::add(const QString &line)
{
    if (failed_)
        return;
    const QDateTime now = clock_();
    forget_expired(now);
    const auto found = remembered_.find(line);
    if (found != remembered_.end()) {
        if (found->repeats++ == 0)
            ++pending_;
        return;
    }
    write_counts(now);
    write_stamped(now, line);
    if (static_cast<int>(written_order_.size()) >= max_remembered)
        forget_oldest(now);
    remembered_.insert(line, Remembered{now.toMSecsSinceEpoch(), 0});
    written_order_.push_back(line);
}

void LogFile::finish()
{
    if (failed_)
        return;
    write_counts(clock_());
}

QString LogFile::take_failure()
{
    return std::exchange(failure_, QString());
}

// The remembered lines are in the order written, so the expired ones are at the front.
void LogFile::forget_expired(const QDateTime &now)
{
    const qint64 now_ms = now.toMSecsSinceEpoch();
    while (!written_order_.empty() && window_over(remembered_.value(written_order_.front()).written_ms, now_ms))
        forget_oldest(now);
}

void LogFile::forget_oldest(const QDateTime &now)
{
    const QString line = written_order_.front();
    written_order_.pop_front();
    const int repeats = remembered_.take(line).repeats;
    if (repeats > 0) {
        --pending_;
        write_count(now, line, repeats);
    }
}

void LogFile::write_counts(const QDateTime &now)
{
    for (auto it = written_order_.cbegin(); pending_ > 0 && !failed_ && it != written_order_.cend(); ++it) {
        Remembered &entry = remembered_[*it];
        if (entry.repeats == 0)
            continue;
        --pending_;
        write_count(now, *it, std::exchange(entry.repeats, 0));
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
    file_.close();
    const QString older = path_ + QStringLiteral(".1");
    std::error_code code;
    std::filesystem::remove(to_fs_path(older), code);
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

void LogFile::fail(const QString &reason)
{
    failed_ = true;
    file_.close();
    failure_ = QStringLiteral("Logfilen %1 kan ikke skrives: %2").arg(QDir::toNativeSeparators(path_), reason);
}
