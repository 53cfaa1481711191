/*
 * Names the narrow gai_strerrorA, whatever UNICODE selects, to suit fromLocal8Bit.
 */
#include "mqtt_platform.h"

#include <ws2tcpip.h>

QString resolver_error_text(int code)
{
    return QString::fromLocal8Bit(gai_strerrorA(code));
}
