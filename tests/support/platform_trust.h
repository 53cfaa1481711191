#pragma once

#include <QByteArray>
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

// Windows' certificate stores (of the user) that a test puts a CA into.
enum class WindowsStore {
    Root,         // "Trusted Root Certification Authorities"
    Intermediate, // "Intermediate Certification Authorities" ("CA")
    Disallowed,   // "Untrusted Certificates"
};

// Puts the certificate in `pem_file` into one of Windows' stores for as long
// as it lives, and takes it out again (one that was there before stays).
// Elsewhere there are no such stores: available() is false, nothing is done.
class WindowsStoreEntry
{
public:
    WindowsStoreEntry(const QString &pem_file, WindowsStore store);
    ~WindowsStoreEntry();
    WindowsStoreEntry(const WindowsStoreEntry &) = delete;
    WindowsStoreEntry &operator=(const WindowsStoreEntry &) = delete;

    bool available() const { return is_available; }

private:
    bool is_available = false;
    QByteArray der;
    const wchar_t *system_store = nullptr;
};

inline void trust_in_this_process(const QString &pem_file)
{
    const QProcessEnvironment env = trust_in_platform_store(pem_file);
    for (const QString &key : env.keys())
        qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
}
