/*
 * Names the certificate file in a returned environment and changes nothing itself; store entries
 * do nothing.
 */
#include "platform_trust.h"

QProcessEnvironment trust_in_platform_store(const QString &pem_file)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("SSL_CERT_FILE"), pem_file);
    return env;
}

WindowsStoreEntry::WindowsStoreEntry(const QString &, WindowsStore) {}

WindowsStoreEntry::~WindowsStoreEntry() = default;
