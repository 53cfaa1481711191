#include "local_socket.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// sun_path holds 108 bytes on Linux and 104 on the BSDs, with the final NUL.
constexpr int max_socket_path_bytes = 103;

// The runtime folder counts only when it is this user's alone.
bool is_private_folder(const QString &path)
{
    struct stat info = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString local_server_name(const QString &name)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!is_private_folder(runtime))
        return name;
    const QString path = QDir(runtime).filePath(name);
    return QFile::encodeName(path).size() <= max_socket_path_bytes ? path : name;
}
