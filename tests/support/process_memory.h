#pragma once

#include <QtGlobal>

#include <optional>

// This process's memory as the operating system counts it (resident set
// size), for bounds on what a test makes the program hold. Linux only: on
// other platforms there is no figure and the bound is not checked.
struct ResidentMemory
{
    // Bytes resident now.
    static std::optional<qint64> current();
    // The largest resident size since start-up or since the last reset_peak().
    static std::optional<qint64> peak();
    // Starts a new peak from the current size; false where that is not possible.
    static bool reset_peak();
};

// Whether this build runs under AddressSanitizer, whose shadow memory and
// quarantine of freed blocks make every figure several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_address_sanitizer = true;
#else
constexpr bool built_with_address_sanitizer = false;
#endif
#else
constexpr bool built_with_address_sanitizer = false;
#endif
