#pragma once

#include <QString>

// Every key of the settings document, spelled here and nowhere else in the
// program, with the value that its readers take for it when the file lacks it
// (or holds a value of the wrong type). An object or list has no such value:
// its comment says what its absence means. Each object's members are listed
// in the order they are written.

// A key whose value is an object or a list.
struct ConfigKey
{
    const char *name;
};

// A default text, made at compile time (QLatin1String's own constructor
// counts with strlen, which not every compiler runs there); ASCII only.
template <int N> constexpr QLatin1String default_text(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

// A text and its default.
struct TextKey
{
    const char *name;
    QLatin1String fallback;
};

// A text whose two readers take different defaults.
struct FeedFormTextKey
{
    const char *name;
    QLatin1String feed_fallback; // the MQTT feed's
    QLatin1String form_fallback; // the settings form's
};

// A whole number (as whole_number() reads it) and its default.
struct WholeNumberKey
{
    const char *name;
    long long fallback;
};

// A truth value (as truth_value() reads it) and its default.
struct TruthKey
{
    const char *name;
    bool fallback;
};

// The members of each entry of "stationer", in the order written.
struct StationKeys
{
    const char *name = "stationer"; // absent, or no list: no stations
    TextKey StationKort{"StationKort", default_text("")};
    TextKey StationLang{"StationLang", default_text("")};
};

// The broker settings, "mqtt": absent, or no object, gives every member its default.
struct BrokerKeys
{
    const char *name = "mqtt";
    // The feed connects to this machine; the form shows an empty field.
    FeedFormTextKey host{"host", default_text("localhost"), default_text("")};
    WholeNumberKey port{"port", 1883};
    TextKey username{"username", default_text("")}; // empty: no credentials are sent
    TruthKey use_tls{"use_tls", false};
    // Only in an older file, or one whose password the credential store would not take.
    TextKey password{"password", default_text("")};
};

// The board's layout, "forside_layout": absent, nothing is restored; so is a
// member that is absent or of the wrong shape.
struct LayoutKeys
{
    const char *name = "forside_layout";
    ConfigKey window_size{"window_size"};             // [width, height]
    ConfigKey departure_columns{"departure_columns"}; // one width per column
    ConfigKey arrival_columns{"arrival_columns"};
};

namespace config_keys {

inline constexpr StationKeys stationer{};
inline constexpr TextKey WdpProjekt{"WdpProjekt", default_text("")};
// The locomotive picture index; absent, or no object: an empty index.
inline constexpr ConfigKey lokomotiv_billeder{"lokomotiv_billeder"};
inline constexpr BrokerKeys mqtt{};
inline constexpr LayoutKeys forside_layout{};

} // namespace config_keys
