#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

// The file-system steps that replacing a file is made of. Each platform has
// its own (file_replace_posix.cpp, file_replace_win.cpp); replace_file, which
// takes them in order, is the same everywhere, so a test that wraps them sees
// that order on every platform.
class FileOperations
{
public:
    // An open file: a descriptor on POSIX, a HANDLE on Windows.
    using Handle = std::intptr_t;

    struct Protection
    {
        bool exists = false;
        // No write bit in the mode (POSIX), the read-only attribute (Windows).
        bool read_only = false;
        // The permission bits a file in its place gets (POSIX only).
        unsigned mode = 0600;
    };

    FileOperations() = default;
    FileOperations(const FileOperations &) = delete;
    FileOperations &operator=(const FileOperations &) = delete;
    virtual ~FileOperations() = default;

    // The file a write to `path` replaces: the final target when `path` is
    // a symbolic link (also one whose target does not exist yet), else `path`.
    virtual QString link_target(const QString &path) = 0;
    // How the file at `path` is protected; a missing file is no error.
    virtual bool protection(const QString &path, Protection *protection, QString *reason) = 0;
    // Creates `path`, which must not exist, for reading and writing, with the
    // permission bits `mode` where the platform has them.
    virtual bool create(const QString &path, unsigned mode, Handle *file, QString *reason) = 0;
    virtual bool write(Handle file, const QByteArray &bytes, QString *reason) = 0;
    // The whole file, read from its start.
    virtual bool read_back(Handle file, QByteArray *bytes, QString *reason) = 0;
    // Puts the file's contents on the disk, not only in a cache.
    virtual bool flush(Handle file, QString *reason) = 0;
    virtual bool close(Handle file, QString *reason) = 0;
    // Renames `from` over `to` in one step. No handle of either is open then:
    // Windows cannot rename an open file.
    virtual bool rename(const QString &from, const QString &to, QString *reason) = 0;
    // Puts a rename in `folder` on the disk; nothing to do where the rename
    // itself is written through.
    virtual bool flush_folder(const QString &folder, QString *reason) = 0;
};

// The operations of the platform the program runs on.
FileOperations &platform_file_operations();

// Replaces the contents of `filename` (of its target, when it is a symbolic
// link, which stays) all at once: after a crash or a power cut the file holds
// the old bytes or the new ones, never a mix, never nothing. A read-only file
// is not replaced. Returns false with a reason; the old file then stays as it was.
bool replace_file(FileOperations &operations, const QString &filename, const QByteArray &bytes, QString *reason);

// Removes the temporary files that replace_file left of `filename`, and of
// its link target, when the process was ended in the middle of a write: only
// files named by replace_file's own pattern and last modified at least
// `min_age` ago, so that a write under way in another process keeps its file.
void remove_leftover_temporary_files(FileOperations &operations, const QString &filename,
                                     std::chrono::seconds min_age = std::chrono::seconds(60));
