/*
 * Returns the short name unchanged, as the pipe goes by it.
 */
#include "local_socket.h"

QString local_server_name(const QString &name)
{
    return name;
}
