/*
 * Carries out the steps of a file replacement with POSIX calls. replace_file takes them in order:
 * resolve the link, read the protection, create a file beside the target, write, read back, flush,
 * close, rename, flush the folder. The operations keep no state between calls; the open descriptor
 * travels as a Handle that the caller must close. A failing step returns false with the system's
 * text in *reason, while link_target returns the path as far as it got.
 */
#include "file_replace.h"

#include "fs_path.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor
{
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        // A failed open leaves -1 here, which must not be closed.
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

class PosixFileOperations final : public FileOperations
{
public:
    QString link_target(const QString &path) override
    {
        // The kernel's own limit of links in one path (ELOOP) is 40.
        std::filesystem::path current = to_fs_path(path);
        for (int links = 0; links < 40; ++links) {
            std::error_code code;
            // A path that does not exist is no link either, so a dangling link ends at the name it
            // points to.
            if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, code)) || code)
                break;
            const std::filesystem::path next = std::filesystem::read_symlink(current, code);
            if (code)
                break;
            // A relative link counts from its own folder: /a/link pointing to ../b/f becomes
            // /a/../b/f.
            current = next.is_absolute() ? next : current.parent_path() / next;
        }
        return from_fs_path(current);
    }

    bool protection(const QString &path, Protection *protection, QString *reason) override
    {
        struct stat status = {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
            if (errno == ENOENT) {
                *protection = Protection();
                return true;
            }
            *reason = qt_error_string(errno);
            return false;
        }
        protection->exists = true;
        // Drops the file-type bits: 0100644 becomes 0644. A mode of 0444 has no bit in 0222 and
        // counts as read-only.
        protection->mode = status.st_mode & 07777;
        // By the mode alone: a program run as root could write anyway.
        protection->read_only = (status.st_mode & 0222) == 0;
        return true;
    }

    bool create(const QString &path, unsigned mode, Handle *file, QString *reason) override
    {
        // O_EXCL makes an existing name fail instead of being overwritten. The file starts as
        // 0600, so others cannot open it before fchmod sets the wanted mode. If fchmod fails, the
        // file is removed here, because the caller only learns of it on success.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            *reason = qt_error_string(errno);
            return false;
        }
        // Set exactly, whatever the umask.
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
            *reason = qt_error_string(errno);
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        *file = fd;
        return true;
    }

    bool write(Handle file, const QByteArray &bytes, QString *reason) override
    {
        const char *data = bytes.constData();
        qint64 left = bytes.size();
        // One call may take only part of the bytes, so the rest is offered again; empty contents
        // succeed without a call.
        while (left > 0) {
            const ssize_t n = ::write(static_cast<int>(file), data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *reason = n < 0 ? qt_error_string(errno) : QStringLiteral("intet blev skrevet");
                return false;
            }
            data += n;
            left -= n;
        }
        return true;
    }

    bool read_back(Handle file, QByteArray *bytes, QString *reason) override
    {
        bytes->clear();
        char buffer[65536];
        for (off_t offset = 0;;) {
            // pread takes its own offset, so the position that write left at the end of the file
            // does not matter.
            const ssize_t n = ::pread(static_cast<int>(file), buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *reason = qt_error_string(errno);
                return false;
            }
            // Only 0 marks the end; a shorter read than the buffer just moves the offset on.
            if (n == 0)
                return true;
            bytes->append(buffer, static_cast<int>(n));
            offset += n;
        }
    }

    bool flush(Handle file, QString *reason) override
    {
        if (::fsync(static_cast<int>(file)) != 0) {
            *reason = qt_error_string(errno);
            return false;
        }
        return true;
    }

    bool close(Handle file, QString *reason) override
    {
        // On Linux the descriptor is gone even when close reports EINTR.
        if (::close(static_cast<int>(file)) != 0 && errno != EINTR) {
            *reason = qt_error_string(errno);
            return false;
        }
        return true;
    }

    bool rename(const QString &from, const QString &to, QString *reason) override
    {
        // Replaces an existing `to` in one step, which is why both names must lie on the same file
        // system.
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            *reason = qt_error_string(errno);
            return false;
        }
        return true;
    }

    bool flush_folder(const QString &folder, QString *reason) override
    {
        // fsync on the file does not cover its name; the renamed entry belongs to the folder,
        // which is flushed through a descriptor of its own.
        const Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // EINVAL: a file system that has nothing to flush for a folder.
        if (dir.fd < 0 || (::fsync(dir.fd) != 0 && errno != EINVAL)) {
            *reason = qt_error_string(errno);
            return false;
        }
        return true;
    }
};

} // namespace

FileOperations &platform_file_operations()
{
    // Built at the first call and shared by all callers.
    static PosixFileOperations operations;
    return operations;
}
