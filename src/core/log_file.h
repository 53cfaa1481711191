#pragma once

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>

// The log file: each line it is given is appended with the local date and
// time and one space in front ("2026-12-21 20:15:03 MQTT forbundet"), whole
// and in one write.
//
// Size: the file never grows past max_bytes; a line that would take it past
// is written to a new file, after the full one has been renamed to
// "<file>.1" (replacing an older one).
//
// Repeats: the log remembers every line it wrote in the last repeat_window
// (the exact text, without the time stamp). A line that comes again while
// it is remembered is counted, not written. A count is written as
// "<the line> (gentaget <n> gange)", n being the times it came unwritten:
//   - before the next line that is written (one that is not remembered),
//     so that the file keeps the order in which things happened;
//   - once the line's window is over, at the next line of any text (if that
//     is the same line, it is then written anew and begins a new window);
//   - by finish(), at the program's normal end.
// Counts are written in the order their lines were first written.
//
// When the file cannot be opened or written, the log stops for good and
// take_failure() gives one line saying so. Not thread-safe: the diagnostics
// unit owns the one instance and its lock.
class LogFile
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 max_bytes = 1024LL * 1024;
    static constexpr qint64 repeat_window_ms = 10LL * 60 * 1000;
    // The most lines remembered at once; beyond it the oldest is forgotten.
    static constexpr int max_remembered = 4096;

    // Opens `path` for appending; `clock` gives the local time (the real
    // clock when empty).
    explicit LogFile(const QString &path, Clock clock = Clock());
    ~LogFile();

    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    void add(const QString &line);
    // Writes the counts still pending.
    void finish();

    bool failed() const { return has_failed; }
    // The line that reports the failure, the first time it is asked for.
    QString take_failure();

private:
    struct Remembered
    {
        qint64 written_ms = 0; // since the epoch
        int repeats = 0;
    };

    void _forget_expired(const QDateTime &now);
    void _forget_oldest(const QDateTime &now);
    void _write_counts(const QDateTime &now);
    void _write_count(const QDateTime &now, const QString &line, int repeats);
    void _write_stamped(const QDateTime &now, const QString &text);
    bool _start_new_file();
    void _fail(const QString &reason);

    QString path;
    Clock local_time;
    QFile file;
    qint64 size = 0;
    bool has_failed = false;
    QString failure;
    QHash<QString, Remembered> remembered;
    std::deque<QString> written_order; // the remembered lines, oldest first
    int pending = 0;                   // remembered lines with repeats
};
