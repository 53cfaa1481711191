/*
 * Decodes gai_strerror's message from the locale's 8-bit encoding into a QString.
 */
#include "mqtt_platform.h"

#include <netdb.h>

QString resolver_error_text(int code)
{
    return QString::fromLocal8Bit(gai_strerror(code));
}
