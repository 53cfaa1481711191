/*
 * Implements the file operations on POSIX calls, one small step per method, each reporting failure
 * as false with a text in *reason. create yields the descriptor as a Handle, which write,
 * read_back and flush use until close ends it; rename and flush_folder work on paths instead. The
 * single shared object keeps no state between calls.
 */
#include "file_replace.h"

#include <QFile>

#include <cerrno>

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
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps one since reused.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

class PosixFileOperations final : public FileOperations
{
public:
    bool create(const QString &path, unsigned mode, Handle *file, QString *reason) override
    {
        // O_EXCL fails on an existing name, so the unlink below can only concern a file made here.
        // O_RDWR lets read_back use the same descriptor.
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
        // One write may take only a part: of 10 bytes with 4 taken, data moves on by 4 and 6 are
        // left. Empty input succeeds without a call, and a result of 0 counts as failure, so the
        // loop cannot spin.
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
            // pread takes its own offset, so reading starts at byte 0 although write left the file
            // position further on, and that position stays put.
            const ssize_t n = ::pread(static_cast<int>(file), buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *reason = qt_error_string(errno);
                return false;
            }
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
        // An existing target is replaced in one step; both paths must lie on the same file system,
        // or the call fails.
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            *reason = qt_error_string(errno);
            return false;
        }
        return true;
    }

    bool flush_folder(const QString &folder, QString *reason) override
    {
        // Syncing a file does not cover its name in the folder; this makes a finished rename last
        // through a crash.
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
    static PosixFileOperations operations;
    return operations;
}
