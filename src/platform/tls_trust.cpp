#include "tls_trust.h"

#include <mosquitto.h>
#include <openssl/x509.h>

int use_default_trust(mosquitto *handle, TlsErrorReport report, void *context)
{
    int rc = use_platform_trust_store(handle, report, context);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    // libmosquitto 2.0.11 loses the default trust store on every reconnect
    // when it is given no CA location of its own: give it the platform's
    // default certificate folder as well.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_set(handle, nullptr, X509_get_default_cert_dir(), nullptr, nullptr, nullptr);
    return rc;
}
