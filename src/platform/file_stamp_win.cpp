/*
 * Takes a file's stamp from two queries on one open handle, so both describe the same file even
 * when the path is replaced meanwhile. FileHandle closes it on every return, and file_time turns
 * Windows' ticks into seconds and nanoseconds since 1970.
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
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

// A file time from its 100 ns ticks since 1601, split before any unit is
// changed, so that no tick count overflows.
FileTime file_time(const LARGE_INTEGER &ticks)
{
    constexpr qint64 ticks_per_second = 10000000;
    constexpr qint64 seconds_1601_to_1970 = 11644473600LL;
    qint64 seconds = ticks.QuadPart / ticks_per_second;
    qint64 rest = ticks.QuadPart % ticks_per_second;
    // Division rounds toward zero, so a time before 1601 leaves a negative rest. For -1 tick,
    // seconds 0 and rest -1 become -1 and 9,999,999, which gives 999,999,900 ns.
    if (rest < 0) {
        --seconds;
        rest += ticks_per_second;
    }
    return FileTime{seconds - seconds_1601_to_1970, static_cast<qint32>(rest * 100)};
}

} // namespace

std::optional<FileStamp> readable_file_stamp(const QString &path)
{
    // CreateFileW would stop at the NUL and open another, shorter path.
    if (path.contains(QChar(0)))
        return std::nullopt;
    const QString native = QDir::toNativeSeparators(path);
    // Shared in every way, so that the check never stands in another program's way.
    const FileHandle file(CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    // Needed as well because BY_HANDLE_FILE_INFORMATION has no change time.
    FILE_BASIC_INFO basic;
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, as 32 bits cannot be shifted by 32. High 1 and
    // low 5 give 4,294,967,301.
    stamp.file_id = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<qint64>((static_cast<quint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modified = file_time(basic.LastWriteTime);
    stamp.changed = file_time(basic.ChangeTime);
    return stamp;
}
