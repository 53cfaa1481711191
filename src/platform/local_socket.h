#pragma once

#include <QString>

// Where a local server of this short name is reached: on POSIX a socket in
// the user's own runtime folder when there is one, since a socket in the
// shared temporary folder could be taken first by another user; on Windows
// the named pipe of that name, closed to other users by its access list.
QString local_server_name(const QString &name);
