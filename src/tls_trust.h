#pragma once

struct mosquitto;

// Makes a libmosquitto client trust, for TLS, the certificate authorities of
// the platform's own trust store; call it before the library's TLS set-up.
// Returns a libmosquitto result. tls_trust_posix.cpp: OpenSSL's default
// store is the platform's, so nothing is done. tls_trust_win.cpp: OpenSSL
// does not read the Windows certificate store, so its ROOT and CA stores are
// loaded into a TLS context of the program's own, which checks the chain and
// the host name, handed to the library.
int use_platform_trust_store(mosquitto *handle);
