/*
 * Reroutes libmosquitto.dll's calls to getaddrinfo by overwriting one pointer in that module's
 * import table while static variables are initialised. From then on such a call lands in
 * failing_getaddrinfo, which answers the failing names itself and passes the others to the address
 * saved from the slot. If the slot cannot be found or made writable, stand_in_slot stays null and
 * lookups_fail_here() returns false.
 */
#include "failing_lookup.h"

#include "failing_lookup_stand_in.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>

namespace {

using Lookup = int(WSAAPI *)(PCSTR, PCSTR, const ADDRINFOA *, PADDRINFOA *);

Lookup next_lookup = nullptr;

int WSAAPI failing_getaddrinfo(PCSTR node, PCSTR service, const ADDRINFOA *hints, PADDRINFOA *result)
{
    if (is_failing_name(node)) {
        const int code = failing_code();
        // Winsock reports a getaddrinfo failure through WSAGetLastError as well as the return
        // value, so both carry the code.
        WSASetLastError(code);
        return code;
    }
    return next_lookup(node, service, hints, result);
}

// The slot of `module`'s import table that holds `function` of `dll`, or null.
void **import_slot(HMODULE module, const char *dll, const char *function)
{
    // The headers give positions relative to the module's load address, so each one is added to
    // base.
    auto *base = reinterpret_cast<BYTE *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); entry->Name;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), dll) != 0)
            continue;
        // The loader writes the resolved addresses over FirstThunk, while OriginalFirstThunk keeps
        // the names. The two arrays run in step, so the position of the matching name is also that
        // of the slot to patch.
        const DWORD names_at = entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + names_at);
        auto *entries = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++entries) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(name->Name), function) == 0)
                return reinterpret_cast<void **>(&entries->u1.Function);
        }
    }
    return nullptr;
}

// libmosquitto.dll is loaded with the executable, before this runs.
void **install_stand_in()
{
    const HMODULE library = GetModuleHandleW(L"libmosquitto.dll");
    if (!library)
        return nullptr;
    void **slot = import_slot(library, "ws2_32.dll", "getaddrinfo");
    DWORD protection = 0;
    if (!slot || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return nullptr;
    next_lookup = reinterpret_cast<Lookup>(*slot);
    *slot = reinterpret_cast<void *>(&failing_getaddrinfo);
    // VirtualProtect fails without a place for the old protection, so the variable is reused for
    // it.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return slot;
}

void **const stand_in_slot = install_stand_in();

} // namespace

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
    return QString::fromLocal8Bit(gai_strerrorA(code));
}

bool lookups_fail_here()
{
    return stand_in_slot && *stand_in_slot == reinterpret_cast<void *>(&failing_getaddrinfo);
}
