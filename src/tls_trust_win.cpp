#include "tls_trust.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

struct ErrorReport
{
    TlsErrorReport report;
    void *context;
};

// Where a context keeps its ErrorReport, which it frees with itself.
int error_report_index()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void *, void *report, CRYPTO_EX_DATA *, int, long, void *) {
            const std::unique_ptr<ErrorReport> owned(static_cast<ErrorReport *>(report));
        });
    return index;
}

// The chain as OpenSSL checked it, and at the server's own certificate the
// host name: the one the library sends (SNI) is the one it connected to.
int verify_server(int preverify_ok, X509_STORE_CTX *store)
{
    if (!preverify_ok || X509_STORE_CTX_get_error_depth(store) != 0)
        return preverify_ok;
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const char *host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    X509 *certificate = X509_STORE_CTX_get_current_cert(store);
    const bool matches =
        host && certificate &&
        (X509_check_ip_asc(certificate, host, 0) == 1 || X509_check_host(certificate, host, 0, 0, nullptr) == 1);
    if (!matches) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        const auto *report =
            ssl ? static_cast<const ErrorReport *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), error_report_index()))
                : nullptr;
        if (report && report->report)
            report->report(report->context, "Error: host name verification failed.");
    }
    return matches ? 1 : 0;
}

} // namespace

int use_platform_trust_store(mosquitto *handle, TlsErrorReport report, void *report_context)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        return MOSQ_ERR_TLS;
    auto error_report = std::make_unique<ErrorReport>(ErrorReport{report, report_context});
    if (!SSL_CTX_set_ex_data(context.get(), error_report_index(), error_report.get()))
        return MOSQ_ERR_TLS;
    error_report.release(); // the context owns it now
    X509_STORE *store = SSL_CTX_get_cert_store(context.get());
    add_system_store(store, L"ROOT");
    add_system_store(store, L"CA");
    // libmosquitto's own set-up ("with defaults") cannot verify through a
    // context it did not make (2.0.11 never makes the index its check needs),
    // so the whole set-up is here: the library's protocol floor, no
    // compression, and the chain and host name checked.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, &verify_server);
    // The library keeps a reference of its own.
    int rc = mosquitto_void_option(handle, MOSQ_OPT_SSL_CTX, context.get());
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    return rc;
}
