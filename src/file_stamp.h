#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What tells one version of a file from another: its identity (device and
// file id), size, modification and status-change times.
struct FileStamp
{
    quint64 device = 0;
    quint64 file_id = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && file_id == other.file_id && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The stamp of a regular file, taken from the file opened for reading, so
// that a file that cannot be opened has none. One source file per platform
// (file_stamp_posix.cpp, file_stamp_win.cpp), chosen by the build.
std::optional<FileStamp> readable_file_stamp(const QString &path);
