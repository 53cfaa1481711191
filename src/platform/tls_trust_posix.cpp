/*
 * Reports success at once and leaves the client untouched.
 */
#include "tls_trust.h"

#include <mosquitto.h>

int use_platform_trust_store(mosquitto *, TlsErrorReport, void *)
{
    return MOSQ_ERR_SUCCESS;
}
