#include "platform_trust.h"

#include <QFile>

#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

QProcessEnvironment trust_in_platform_store(const QString &pem_file)
{
    QFile file(pem_file);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(pem_file));
    const QByteArray pem = file.readAll();
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
        qFatal("%s is no PEM certificate", qPrintable(pem_file));
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    const HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    if (!root)
        qFatal("cannot open the ROOT certificate store");
    const bool added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    if (!added)
        qFatal("cannot add %s to the ROOT certificate store", qPrintable(pem_file));
    qunsetenv("SSL_CERT_FILE");
    return QProcessEnvironment();
}
