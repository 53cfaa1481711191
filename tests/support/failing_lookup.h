#pragma once

#include <QProcessEnvironment>
#include <QString>

// Host-name look-ups that fail below libmosquitto, without asking any
// resolver: in every process of a test executable that links this, a
// look-up of a name under `.invalid` (a name that never exists) fails with
// the code its environment names, EAI_NONAME by default; other names are
// looked up as before. POSIX: an own getaddrinfo, which the dynamic linker
// finds before the C library's; Windows: libmosquitto.dll's import of
// Winsock's getaddrinfo points at a stand-in.

// Failures of getaddrinfo that a look-up of a missing name can end in.
enum class LookupFailure {
    NoName,   // EAI_NONAME: no such name
    TryAgain, // EAI_AGAIN: the resolver gave no answer
    Failed,   // EAI_FAIL: the resolver failed for good
};

// The C library's code for `failure` and its own text for it (gai_strerror).
int lookup_failure_code(LookupFailure failure);
QString lookup_failure_text(int code);

// The environment for a child of this test executable whose look-ups of
// names under `.invalid` fail with `failure`.
QProcessEnvironment failing_lookups(LookupFailure failure);

// Whether libmosquitto's look-ups in this process go to the stand-in: a test
// checks it before it starts a child with a `.invalid` host, so that no such
// look-up can reach a real resolver.
bool lookups_fail_here();
