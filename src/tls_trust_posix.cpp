/*
 * Answers success at once and leaves the client handle untouched.
 */
#include "tls_trust.h"

#include <mosquitto.h>

int use_platform_trust_store(mosquitto *)
{
    return MOSQ_ERR_SUCCESS;
}
