#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// A file time: whole seconds since 1970 and the nanoseconds within the
// second (0 to 999,999,999), kept apart so that no time a file system can
// hold overflows.
struct FileTime
{
    qint64 seconds = 0;
    qint32 nanoseconds = 0;

    bool operator==(const FileTime &other) const
    {
        return seconds == other.seconds && nanoseconds == other.nanoseconds;
    }
    bool operator!=(const FileTime &other) const { return !(*this == other); }
    bool operator<(const FileTime &other) const
    {
        return seconds < other.seconds || (seconds == other.seconds && nanoseconds < other.nanoseconds);
    }
};

// What tells one version of a file from another: its identity (device and
// file id), size, modification and status-change times.
struct FileStamp
{
    quint64 device = 0;
    quint64 file_id = 0;
    qint64 size = 0;
    FileTime modified;
    FileTime changed;

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && file_id == other.file_id && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The stamp of a regular file, taken from the file opened for reading, so
// that a file that cannot be opened has none. One source file per platform
// (file_stamp_posix.cpp, file_stamp_win.cpp), chosen by the build.
std::optional<FileStamp> readable_file_stamp(const QString &path);
