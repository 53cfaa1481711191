/*
 * Carries out the steps of replacing a file through Win32 calls: following a link, checking the
 * target's protection, then creating, writing, reading back, flushing, closing and renaming. An
 * open file crosses the interface as an integer Handle and is cast back to a HANDLE in each call.
 * create() hands the open file to the caller, who must end it with close(), as no destructor here
 * does. A failing step returns false with the cause in *reason, while link_target falls back to
 * the path it was given.
 */
#include "file_replace.h"

#include <QDir>

#include <algorithm>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString last_error_text()
{
    // Later Win32 calls may overwrite the thread's last error, so this has to be called directly
    // after the one that failed.
    return qt_error_string(static_cast<int>(GetLastError()));
}

HANDLE to_handle(FileOperations::Handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// A handle closed when it goes out of scope.
struct OpenHandle
{
    explicit OpenHandle(HANDLE handle) : handle(handle) {}
    ~OpenHandle()
    {
        // CreateFileW returns this value on failure, so a failed open leaves nothing to close.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // A copy would close the same handle twice.
    OpenHandle(const OpenHandle &) = delete;
    OpenHandle &operator=(const OpenHandle &) = delete;
    HANDLE handle;
};

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
QString without_long_path_prefix(QString path)
{
    // Tested first, since the shorter prefix matches this form too and would leave
    // "UNC\server\share".
    if (path.startsWith(QStringLiteral("\\\\?\\UNC\\")))
        return QStringLiteral("\\\\") + path.mid(8);
    if (path.startsWith(QStringLiteral("\\\\?\\")))
        return path.mid(4);
    return path;
}

class WindowsFileOperations final : public FileOperations
{
public:
    QString link_target(const QString &path) override
    {
        const std::wstring name = native(path);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        // The attributes are those of the link itself, not of its target. A missing file or one
        // without a reparse point is returned as it stands, without being opened.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return path;
        // Opening follows the link; the handle names the file it ends at.
        const OpenHandle file(CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // A link whose target is gone fails to open.
        if (file.handle == INVALID_HANDLE_VALUE)
            return path;
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = GetFinalPathNameByHandleW(file.handle, &buffer[0], static_cast<DWORD>(buffer.size()),
                                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length == 0)
                return path;
            // On success the length leaves out the final NUL and is below the buffer size;
            // otherwise it is the size needed, NUL included. A path of 300 characters first gives
            // 301 against 260, the buffer grows to 301, and the second call gives 300.
            if (length < buffer.size()) {
                buffer.resize(length);
                return without_long_path_prefix(QString::fromStdWString(buffer));
            }
            buffer.resize(length);
        }
    }

    bool protection(const QString &path, Protection *protection, QString *reason) override
    {
        const DWORD attributes = GetFileAttributesW(native(path).c_str());
        // A missing file or folder is an answer, not a failure: *protection goes back to its
        // defaults and the call succeeds.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
                *protection = Protection();
                return true;
            }
            *reason = qt_error_string(static_cast<int>(code));
            return false;
        }
        protection->exists = true;
        // Mirrors the file attribute alone; access lists are not consulted.
        protection->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        return true;
    }

    bool create(const QString &path, unsigned, Handle *file, QString *reason) override
    {
        // CREATE_NEW fails when the name is taken, so no existing file is overwritten. Read access
        // is there for read_back() on the same handle. Share mode 0 keeps the file from being
        // opened or renamed elsewhere until close(), which must therefore come before rename().
        const HANDLE handle = CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            *reason = last_error_text();
            return false;
        }
        *file = reinterpret_cast<Handle>(handle);
        return true;
    }

    bool write(Handle file, const QByteArray &bytes, QString *reason) override
    {
        const char *data = bytes.constData();
        qint64 left = bytes.size();
        while (left > 0) {
            // WriteFile takes a 32-bit count, so 1.5 GiB goes out as 1 GiB and then 0.5 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<qint64>(left, 1 << 30));
            DWORD written = 0;
            if (!WriteFile(to_handle(file), data, chunk, &written, nullptr)) {
                *reason = last_error_text();
                return false;
            }
            // A success that wrote nothing would otherwise repeat this loop forever.
            if (written == 0) {
                *reason = QStringLiteral("intet blev skrevet");
                return false;
            }
            // Advances by what was written, not by the chunk, so a short write goes on where it
            // stopped.
            data += written;
            left -= written;
        }
        return true;
    }

    bool read_back(Handle file, QByteArray *bytes, QString *reason) override
    {
        bytes->clear();
        LARGE_INTEGER start = {};
        // After write() the file position is at the end, and reading from there would give no
        // bytes.
        if (!SetFilePointerEx(to_handle(file), start, nullptr, FILE_BEGIN)) {
            *reason = last_error_text();
            return false;
        }
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(to_handle(file), buffer, sizeof buffer, &n, nullptr)) {
                *reason = last_error_text();
                return false;
            }
            // A successful read of 0 bytes marks the end of the file.
            if (n == 0)
                return true;
            bytes->append(buffer, static_cast<int>(n));
        }
    }

    bool flush(Handle file, QString *reason) override
    {
        if (!FlushFileBuffers(to_handle(file))) {
            *reason = last_error_text();
            return false;
        }
        return true;
    }

    bool close(Handle file, QString *reason) override
    {
        if (!CloseHandle(to_handle(file))) {
            *reason = last_error_text();
            return false;
        }
        return true;
    }

    bool rename(const QString &from, const QString &to, QString *reason) override
    {
        // Write-through: the call returns once the rename is on the disk.
        if (!MoveFileExW(native(from).c_str(), native(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            *reason = last_error_text();
            return false;
        }
        return true;
    }

    // rename() already waits for the disk, so the folder needs no step of its own.
    bool flush_folder(const QString &, QString *) override { return true; }
};

} // namespace

FileOperations &platform_file_operations()
{
    // Built on the first call and kept until the program ends; callers share it and must not
    // delete it.
    static WindowsFileOperations operations;
    return operations;
}
