#include "tls_trust.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
#undef X509_NAME

namespace {

struct StoreCloser
{
    void operator()(void *store) const { CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;

struct CertificateFree
{
    void operator()(const CERT_CONTEXT *certificate) const { CertFreeCertificateContext(certificate); }
};
using CertificateHandle = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct ChainFree
{
    void operator()(const CERT_CHAIN_CONTEXT *chain) const { CertFreeCertificateChain(chain); }
};
using ChainHandle = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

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

void report_error(const SSL *ssl, const char *text)
{
    const auto *report =
        ssl ? static_cast<const ErrorReport *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), error_report_index()))
            : nullptr;
    if (report && report->report)
        report->report(report->context, text);
}

// Adds an OpenSSL certificate to a CryptoAPI store; the added context, or null.
CertificateHandle add_to_store(HCERTSTORE store, X509 *certificate)
{
    unsigned char *der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0)
        return CertificateHandle();
    const CERT_CONTEXT *added = nullptr;
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(size), CERT_STORE_ADD_ALWAYS,
                                     &added);
    OPENSSL_free(der);
    return CertificateHandle(added);
}

// Whether the user's "Disallowed" store holds a certificate of the chain.
// Windows' own chain engine refuses these too; this holds where its engine
// does not look there.
bool chain_is_disallowed(const CERT_CHAIN_CONTEXT *chain)
{
    const StoreHandle disallowed(CertOpenSystemStoreW(0, L"Disallowed"));
    if (!disallowed || chain->cChain == 0)
        return false;
    const CERT_SIMPLE_CHAIN *simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CertificateHandle found(CertFindCertificateInStore(
            disallowed.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, simple->rgpElement[i]->pCertContext, nullptr));
        if (found)
            return true;
    }
    return false;
}

// Windows' verdict in OpenSSL's terms, which the client's failure report reads.
int openssl_verdict(DWORD error, X509 *leaf)
{
    switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return X509_V_ERR_HOSTNAME_MISMATCH;
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0 ? X509_V_ERR_CERT_NOT_YET_VALID
                                                                    : X509_V_ERR_CERT_HAS_EXPIRED;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
    case static_cast<DWORD>(CERT_E_CHAINING):
        return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST):
        return X509_V_ERR_CERT_REJECTED;
    case static_cast<DWORD>(CRYPT_E_REVOKED):
    case static_cast<DWORD>(CERT_E_REVOKED):
        return X509_V_ERR_CERT_REVOKED;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return X509_V_ERR_INVALID_PURPOSE;
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    default:
        return X509_V_ERR_UNSPECIFIED;
    }
}

// Windows' decision on the chain the server sent (CertGetCertificateChain,
// then the SSL policy with the host name): the anchors are those of the ROOT
// stores only, Intermediate certificates only link, "Disallowed" refuses, and
// time is judged as Windows judges it. A host that is an IP address is
// matched against the certificate's addresses here, as the SSL policy takes
// names only. An X509_V_* code.
int windows_verdict(X509_STORE_CTX *store, const SSL *ssl)
{
    X509 *leaf = X509_STORE_CTX_get0_cert(store);
    const char *host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    if (!leaf || !host)
        return X509_V_ERR_UNSPECIFIED;

    const StoreHandle sent(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!sent)
        return X509_V_ERR_OUT_OF_MEM;
    const CertificateHandle server = add_to_store(sent.get(), leaf);
    if (!server)
        return X509_V_ERR_UNSPECIFIED;
    if (STACK_OF(X509) *others = X509_STORE_CTX_get0_untrusted(store))
        for (int i = 0; i < sk_X509_num(others); ++i)
            add_to_store(sent.get(), sk_X509_value(others, i));

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char *usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof(chain_para);
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT *built = nullptr;
    if (!CertGetCertificateChain(nullptr, server.get(), nullptr, sent.get(), &chain_para, 0, nullptr, &built))
        return X509_V_ERR_UNSPECIFIED;
    const ChainHandle chain(built);

    const std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> address(a2i_IPADDRESS(host),
                                                                                        &ASN1_OCTET_STRING_free);
    const bool host_is_address = address != nullptr;
    ERR_clear_error(); // a name is no address, and no error of the handshake
    std::wstring wide_host;
    if (!host_is_address) {
        const int length = MultiByteToWideChar(CP_UTF8, 0, host, -1, nullptr, 0);
        if (length <= 0)
            return X509_V_ERR_UNSPECIFIED;
        wide_host.resize(static_cast<size_t>(length));
        MultiByteToWideChar(CP_UTF8, 0, host, -1, &wide_host[0], length);
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof(ssl_para);
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.pwszServerName = host_is_address ? nullptr : &wide_host[0];
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof(policy_para);
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &status))
        return X509_V_ERR_UNSPECIFIED;
    if (status.dwError != 0)
        return openssl_verdict(status.dwError, leaf);
    if (chain_is_disallowed(chain.get()))
        return X509_V_ERR_CERT_REJECTED;
    if (host_is_address && X509_check_ip_asc(leaf, host, 0) != 1)
        return X509_V_ERR_IP_ADDRESS_MISMATCH;
    return X509_V_OK;
}

// OpenSSL's whole certificate check, replaced by Windows' (see above).
int verify_server(X509_STORE_CTX *store, void *)
{
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const int verdict = windows_verdict(store, ssl);
    X509_STORE_CTX_set_error(store, verdict);
    if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH)
        report_error(ssl, host_name_failed_line);
    return verdict == X509_V_OK ? 1 : 0;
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
    // libmosquitto's own set-up ("with defaults") cannot verify through a
    // context it did not make (2.0.11 never makes the index its check needs),
    // so the whole set-up is here: the library's protocol floor, no
    // compression, and the chain and host name checked by Windows.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context.get(), &verify_server, nullptr);
    // The library keeps a reference of its own.
    int rc = mosquitto_void_option(handle, MOSQ_OPT_SSL_CTX, context.get());
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    return rc;
}
