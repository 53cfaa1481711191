#pragma once

struct mosquitto;

// Receives the error lines of the program's own TLS checks, in the words the
// library's log would use.
using TlsErrorReport = void (*)(void *context, const char *text);

// The library's line for a server certificate of another host name; the
// program's own check reports the same, and the client reads it as that reason.
inline constexpr char host_name_failed_line[] = "Error: host name verification failed.";

// Makes a libmosquitto client trust, for TLS, the certificate authorities of
// the platform's own trust store; call it before the library's TLS set-up.
// Returns a libmosquitto result. tls_trust_posix.cpp: OpenSSL's default
// store is the platform's, so nothing is done. tls_trust_win.cpp: a TLS
// context of the program's own, handed to the library, whose verify callback
// lets Windows decide on the server's chain and host name (CryptoAPI's chain
// engine and SSL policy: ROOT anchors only, "Disallowed" honoured); the
// verdict is OpenSSL's verify result, and a wrong host name also goes to
// `report` in the library's words.
int use_platform_trust_store(mosquitto *handle, TlsErrorReport report, void *context);

// The whole TLS trust set-up of a client without a CA file of its own: the
// platform's store as above, then the library's TLS set-up with the default
// certificate folder (tls_trust.cpp). Returns a libmosquitto result.
int use_default_trust(mosquitto *handle, TlsErrorReport report, void *context);
