/*
 * Sorts errno values into three separate kinds of connection failure and fetches the resolver's
 * text. A number in none of the lists gets false from all three checks.
 */
#include "mqtt_platform.h"

#include <cerrno>

#include <netdb.h>

QString resolver_error_text(int code)
{
    return QString::fromLocal8Bit(gai_strerror(code));
}

bool is_connection_refused(int error_number)
{
    return error_number == ECONNREFUSED;
}

bool is_no_answer(int error_number)
{
    return error_number == ETIMEDOUT || error_number == EHOSTUNREACH || error_number == ENETUNREACH ||
           error_number == EHOSTDOWN || error_number == ENETDOWN;
}

bool is_connection_closed(int error_number)
{
    return error_number == ECONNRESET || error_number == ECONNABORTED || error_number == EPIPE;
}
