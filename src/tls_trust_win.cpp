#include "tls_trust.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
#undef X509_NAME

namespace {

struct SystemStore
{
    explicit SystemStore(const wchar_t *name) : handle(CertOpenSystemStoreW(0, name)) {}
    ~SystemStore()
    {
        if (handle)
            CertCloseStore(handle, 0);
    }
    SystemStore(const SystemStore &) = delete;
    SystemStore &operator=(const SystemStore &) = delete;
    HCERTSTORE handle;
};

void add_system_store(X509_STORE *store, const wchar_t *name)
{
    const SystemStore system(name);
    if (!system.handle)
        return;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(system.handle, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(system.handle, certificate)) {
        const unsigned char *der = certificate->pbCertEncoded;
        std::unique_ptr<X509, decltype(&X509_free)> x509(
            d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded)), &X509_free);
        // A certificate OpenSSL cannot read, or one already added, is left out.
        if (x509)
            X509_STORE_add_cert(store, x509.get());
    }
    ERR_clear_error();
}

} // namespace

int use_platform_trust_store(mosquitto *handle)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        return MOSQ_ERR_TLS;
    X509_STORE *store = SSL_CTX_get_cert_store(context.get());
    add_system_store(store, L"ROOT");
    add_system_store(store, L"CA");
    // The library keeps a reference of its own. With the defaults it still
    // sets the verification up itself, host-name check included.
    int rc = mosquitto_void_option(handle, MOSQ_OPT_SSL_CTX, context.get());
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1);
    return rc;
}
