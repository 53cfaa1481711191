/*
 * Sorts Winsock error numbers into three separate kinds of connection failure and fetches the
 * resolver's text. A number in none of the lists gets false from all three checks.
 */
#include "mqtt_platform.h"

#include <ws2tcpip.h>

QString resolver_error_text(int code)
{
    return QString::fromLocal8Bit(gai_strerrorA(code));
}

bool is_connection_refused(int error_number)
{
    return error_number == WSAECONNREFUSED;
}

bool is_no_answer(int error_number)
{
    return error_number == WSAETIMEDOUT || error_number == WSAEHOSTUNREACH || error_number == WSAENETUNREACH ||
           error_number == WSAEHOSTDOWN || error_number == WSAENETDOWN;
}

bool is_connection_closed(int error_number)
{
    return error_number == WSAECONNRESET || error_number == WSAECONNABORTED || error_number == WSAESHUTDOWN;
}
