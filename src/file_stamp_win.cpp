/*
 * Builds a file's stamp from a single open handle, so that all its fields describe the same file
 * even if the path is renamed meanwhile. Any failure on the way gives no stamp, and the handle
 * closes itself on every return.
 */
#include "file_stamp.h"

#include <QDir>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

class FileHandle
{
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Nanoseconds since 1970 from a file time (100 ns ticks since 1601).
qint64 file_time_ns(const LARGE_INTEGER &file_time)
{
    constexpr qint64 ticks_1601_to_1970 = 116444736000000000LL;
    // One second after the start of 1970 is 116444736010000000 ticks: less the offset 10000000,
    // times 100 gives 1000000000 ns.
    return (file_time.QuadPart - ticks_1601_to_1970) * 100;
}

} // namespace

std::optional<FileStamp> readable_file_stamp(const QString &path)
{
    // CreateFileW stops at the first NUL and would open a shorter name than the one given.
    if (path.contains(QChar(0)))
        return std::nullopt;
    const QString native = QDir::toNativeSeparators(path);
    // Shared in every way, so that the check never stands in another program's way.
    const FileHandle file(CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    // Widened before the shift, since a 32-bit value cannot be shifted by 32; high 1 and low 2
    // give 4294967298.
    stamp.file_id = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<qint64>((static_cast<quint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modified_ns = file_time_ns(basic.LastWriteTime);
    stamp.changed_ns = file_time_ns(basic.ChangeTime);
    return stamp;
}
