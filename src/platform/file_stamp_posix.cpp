/*
 * Takes a file's stamp from a single fstat on an opened descriptor, so all its fields describe the
 * same file even when the path is replaced meanwhile. FileDescriptor closes it on every return.
 */
#include "file_stamp.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

FileTime file_time(const timespec &time)
{
    return FileTime{static_cast<qint64>(time.tv_sec), static_cast<qint32>(time.tv_nsec)};
}

} // namespace

std::optional<FileStamp> readable_file_stamp(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // As a C string the name would end at the NUL and mean another, shorter path.
    if (name.contains('\0'))
        return std::nullopt;
    // Non-blocking, so that a FIFO put in the picture's place cannot hang the board.
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    // The checks run in order: fstat needs an open descriptor, and the mode is filled in only when
    // fstat succeeds. Folders and devices can be opened too, so the file type decides.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<quint64>(status.st_dev);
    stamp.file_id = static_cast<quint64>(status.st_ino);
    stamp.size = static_cast<qint64>(status.st_size);
#ifdef __APPLE__
    stamp.modified = file_time(status.st_mtimespec);
    stamp.changed = file_time(status.st_ctimespec);
#else
    stamp.modified = file_time(status.st_mtim);
    stamp.changed = file_time(status.st_ctim);
#endif
    return stamp;
}
