#include "failing_lookup.h"

#include "failing_lookup_stand_in.h"

#include <dlfcn.h>
#include <netdb.h>

// This process's getaddrinfo for every caller, libmosquitto included: the
// dynamic linker looks in the executable before the C library.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (is_failing_name(node))
        return failing_code();
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!next)
        return EAI_SYSTEM;
    return next(node, service, hints, result);
}

int lookup_failure_code(LookupFailure failure)
{
    switch (failure) {
    case LookupFailure::NoName:
        break;
    case LookupFailure::TryAgain:
        return EAI_AGAIN;
    case LookupFailure::Failed:
        return EAI_FAIL;
    }
    return EAI_NONAME;
}

QString lookup_failure_text(int code)
{
    return QString::fromLocal8Bit(gai_strerror(code));
}

bool lookups_fail_here()
{
    // What the library's unresolved call is bound to.
    return dlsym(RTLD_DEFAULT, "getaddrinfo") == reinterpret_cast<void *>(&getaddrinfo);
}
