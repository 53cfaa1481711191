/*
 * Decodes a PEM file to DER bytes and adds or deletes that certificate in the current user's
 * system stores through CryptoAPI. A store entry decodes its file once and keeps the DER bytes,
 * because its destructor needs them to find the certificate again; a null store name marks an
 * entry that has nothing to remove. Failing to read the file, open a store or add the certificate
 * ends the process through qFatal, so callers get no error value.
 */
#include "platform_trust.h"

#include <QFile>

#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

namespace {

QByteArray der_of(const QString &pem_file)
{
    QFile file(pem_file);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(pem_file));
    const QByteArray pem = file.readAll();
    DWORD size = 0;
    // Without a buffer the call only reports the decoded size; the second call below fills a
    // buffer of that size.
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
        qFatal("%s is no PEM certificate", qPrintable(pem_file));
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    return QByteArray(reinterpret_cast<const char *>(der.data()), static_cast<int>(size));
}

HCERTSTORE open_store(const wchar_t *name)
{
    const HCERTSTORE store = CertOpenSystemStoreW(0, name);
    if (!store)
        qFatal("cannot open the %ls certificate store", name);
    return store;
}

// Adds the certificate; false if the store held it already.
bool add(const wchar_t *name, const QByteArray &der)
{
    const HCERTSTORE store = open_store(name);
    const BYTE *bytes = reinterpret_cast<const BYTE *>(der.constData());
    const DWORD size = static_cast<DWORD>(der.size());
    // CERT_STORE_ADD_NEW refuses a certificate that is already present, so the result tells a
    // fresh addition from an existing one.
    const bool added =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes, size, CERT_STORE_ADD_NEW, nullptr);
    // Read before CertCloseStore, which may overwrite the thread's last error; it counts only when
    // the add failed.
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added && error != static_cast<DWORD>(CRYPT_E_EXISTS))
        qFatal("cannot add a certificate to the %ls store (error %lu)", name, error);
    return added;
}

// Wine keeps a certificate deleted through the system store (a collection)
// in the registry; the user's registry store itself deletes it for good.
void remove(const wchar_t *name, const QByteArray &der)
{
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    if (!store)
        qFatal("cannot open the user's %ls certificate store", name);
    // CERT_FIND_EXISTING compares with a certificate context, not with raw bytes, so the DER bytes
    // are wrapped in one first.
    const PCCERT_CONTEXT wanted = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()), static_cast<DWORD>(der.size()));
    const PCCERT_CONTEXT found =
        wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
    if (found)
        CertDeleteCertificateFromStore(found); // frees it
    CertCloseStore(store, 0);
    // Looks again through the same view that add() uses, since the deletion went to the registry
    // store beneath it.
    const HCERTSTORE again = open_store(name);
    const PCCERT_CONTEXT left =
        wanted ? CertFindCertificateInStore(again, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
    CertCloseStore(again, 0);
    if (wanted)
        CertFreeCertificateContext(wanted);
    if (left) {
        CertFreeCertificateContext(left);
        qFatal("a certificate stays in the %ls store after its removal", name);
    }
}

const wchar_t *store_name(WindowsStore store)
{
    switch (store) {
    case WindowsStore::Root:
        return L"ROOT";
    case WindowsStore::Intermediate:
        return L"CA";
    case WindowsStore::Disallowed:
        return L"Disallowed";
    }
    return L"";
}

} // namespace

QProcessEnvironment trust_in_platform_store(const QString &pem_file)
{
    // The result is ignored on purpose of the outcome: a certificate that was there already gives
    // the same trust.
    add(L"ROOT", der_of(pem_file));
    qunsetenv("SSL_CERT_FILE");
    return QProcessEnvironment();
}

WindowsStoreEntry::WindowsStoreEntry(const QString &pem_file, WindowsStore store)
    : is_available(true), der(der_of(pem_file)), system_store(store_name(store))
{
    if (!add(system_store, der))
        system_store = nullptr; // it was there before, and stays
}

WindowsStoreEntry::~WindowsStoreEntry()
{
    if (system_store)
        remove(system_store, der);
}
