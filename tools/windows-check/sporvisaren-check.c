/* A helper of scripts/windows-check, run under Wine in the check's prefix:
 * what the check must see or set inside Windows, where the Linux side has no
 * tools for it (Wine has no certutil and no cmdkey).
 *
 *   sporvisaren-check addroot CERT.pem   adds the certificate to the machine's
 *                                        ROOT store, trusted by every user
 *   sporvisaren-check add STORE CERT.pem adds the certificate to the user's
 *                                        store STORE: CA (Intermediate
 *                                        Certification Authorities) or
 *                                        Disallowed (Untrusted Certificates)
 *   sporvisaren-check hasroot CERT.pem   whether the user's ROOT store, as
 *                                        programs open it, holds it
 *   sporvisaren-check cred TARGET FILE   whether the Credential Manager holds a
 *                                        generic entry TARGET whose secret is
 *                                        FILE's bytes (the secret is never
 *                                        printed; it comes from a file, not the
 *                                        command line)
 *   sporvisaren-check minimize TITLE     minimises the top-level window TITLE
 *   sporvisaren-check forward TITLE      whether the window TITLE is shown, not
 *                                        minimised, and the foreground window
 *
 * Exit status: 0 yes or done, 1 no, 2 an error (printed). */
#include <windows.h>
// After windows.h, which they need.
#include <wincred.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int read_file(const wchar_t *path, BYTE **data, DWORD *size)
{
    FILE *f = _wfopen(path, L"rb");
    if (!f) {
        fwprintf(stderr, L"cannot open %ls\n", path);
        return 0;
    }
    size_t capacity = 1 << 16, used = 0, got;
    BYTE *buffer = malloc(capacity);
    while (buffer && (got = fread(buffer + used, 1, capacity - used, f)) > 0) {
        used += got;
        if (used == capacity) {
            BYTE *bigger = realloc(buffer, capacity *= 2);
            if (!bigger) {
                free(buffer);
                buffer = NULL;
            } else {
                buffer = bigger;
            }
        }
    }
    fclose(f);
    if (!buffer)
        return 0;
    *data = buffer;
    *size = (DWORD)used;
    return 1;
}

/* The certificate's DER bytes from a PEM (or DER) file. */
static PCCERT_CONTEXT read_certificate(const wchar_t *path)
{
    BYTE *text;
    DWORD size;
    if (!read_file(path, &text, &size))
        return NULL;
    DWORD der_size = 0;
    BYTE *der = NULL;
    if (CryptStringToBinaryA((const char *)text, size, CRYPT_STRING_BASE64HEADER, NULL, &der_size, NULL, NULL)) {
        der = malloc(der_size);
        if (der &&
            !CryptStringToBinaryA((const char *)text, size, CRYPT_STRING_BASE64HEADER, der, &der_size, NULL, NULL)) {
            free(der);
            der = NULL;
        }
    }
    PCCERT_CONTEXT cert = der ? CertCreateCertificateContext(X509_ASN_ENCODING, der, der_size)
                              : CertCreateCertificateContext(X509_ASN_ENCODING, text, size);
    if (!cert)
        fwprintf(stderr, L"%ls holds no certificate (error %lu)\n", path, GetLastError());
    free(der);
    free(text);
    return cert;
}

static int add_root(const wchar_t *path)
{
    PCCERT_CONTEXT cert = read_certificate(path);
    if (!cert)
        return 2;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store) {
        fwprintf(stderr, L"cannot open the machine's ROOT store (error %lu)\n", GetLastError());
        CertFreeCertificateContext(cert);
        return 2;
    }
    BOOL added = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    if (!added)
        fwprintf(stderr, L"cannot add %ls to the ROOT store (error %lu)\n", path, GetLastError());
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
    return added ? 0 : 2;
}

static int add_to_user_store(const wchar_t *name, const wchar_t *path)
{
    if (wcscmp(name, L"CA") != 0 && wcscmp(name, L"Disallowed") != 0) {
        fwprintf(stderr, L"no such store here: %ls (CA or Disallowed)\n", name);
        return 2;
    }
    PCCERT_CONTEXT cert = read_certificate(path);
    if (!cert)
        return 2;
    HCERTSTORE store = CertOpenSystemStoreW(0, name);
    if (!store) {
        fwprintf(stderr, L"cannot open the user's %ls store (error %lu)\n", name, GetLastError());
        CertFreeCertificateContext(cert);
        return 2;
    }
    BOOL added = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    if (!added)
        fwprintf(stderr, L"cannot add %ls to the %ls store (error %lu)\n", path, name, GetLastError());
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
    return added ? 0 : 2;
}

static int has_root(const wchar_t *path)
{
    PCCERT_CONTEXT cert = read_certificate(path);
    if (!cert)
        return 2;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) {
        fwprintf(stderr, L"cannot open the ROOT store (error %lu)\n", GetLastError());
        CertFreeCertificateContext(cert);
        return 2;
    }
    PCCERT_CONTEXT match = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, NULL);
    int status = match ? 0 : 1;
    if (match)
        CertFreeCertificateContext(match);
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
    return status;
}

static int check_credential(const wchar_t *target, const wchar_t *path)
{
    BYTE *expected;
    DWORD expected_size;
    if (!read_file(path, &expected, &expected_size))
        return 2;
    PCREDENTIALW cred = NULL;
    int status;
    if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &cred)) {
        DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) {
            status = 1;
        } else {
            fwprintf(stderr, L"CredReadW failed (error %lu)\n", error);
            status = 2;
        }
    } else {
        status = cred->CredentialBlobSize == expected_size && memcmp(cred->CredentialBlob, expected, expected_size) == 0
                     ? 0
                     : 1;
        if (status)
            fwprintf(stderr, L"the entry exists, with another secret (%lu bytes)\n", cred->CredentialBlobSize);
        CredFree(cred);
    }
    free(expected);
    return status;
}

static HWND find_window(const wchar_t *title)
{
    HWND window = FindWindowW(NULL, title);
    if (!window)
        fwprintf(stderr, L"no window titled %ls\n", title);
    return window;
}

static int minimize_window(const wchar_t *title)
{
    HWND window = find_window(title);
    if (!window)
        return 2;
    ShowWindow(window, SW_MINIMIZE);
    return IsIconic(window) ? 0 : 2;
}

static int window_forward(const wchar_t *title)
{
    HWND window = find_window(title);
    if (!window)
        return 2;
    return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window ? 0 : 1;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && wcscmp(argv[1], L"addroot") == 0)
        return add_root(argv[2]);
    if (argc == 4 && wcscmp(argv[1], L"add") == 0)
        return add_to_user_store(argv[2], argv[3]);
    if (argc == 3 && wcscmp(argv[1], L"hasroot") == 0)
        return has_root(argv[2]);
    if (argc == 4 && wcscmp(argv[1], L"cred") == 0)
        return check_credential(argv[2], argv[3]);
    if (argc == 3 && wcscmp(argv[1], L"minimize") == 0)
        return minimize_window(argv[2]);
    if (argc == 3 && wcscmp(argv[1], L"forward") == 0)
        return window_forward(argv[2]);
    fwprintf(stderr, L"usage: sporvisaren-check addroot CERT | add CA|Disallowed CERT | hasroot CERT | cred TARGET FILE | minimize TITLE | "
                     L"forward TITLE\n");
    return 2;
}
