#pragma once

#include <QProcessEnvironment>
#include <QString>

// Makes the platform's default trust store trust the certificate in
// `pem_file` (a CA, or a self-signed server certificate); returns the
// variables a process needs for it (trust_in_this_process() sets them here).
// platform_trust_posix.cpp: SSL_CERT_FILE names the file, which OpenSSL's
// default store reads. platform_trust_win.cpp: the certificate goes into the
// user's ROOT certificate store (in these tests the test's own Wine prefix),
// where the program looks, for every process at once, and SSL_CERT_FILE is
// cleared here, so that only the system store can make the program trust it.
QProcessEnvironment trust_in_platform_store(const QString &pem_file);

inline void trust_in_this_process(const QString &pem_file)
{
    const QProcessEnvironment env = trust_in_platform_store(pem_file);
    for (const QString &key : env.keys())
        qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
}
