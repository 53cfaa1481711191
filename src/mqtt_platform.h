#pragma once

#include <QString>

// The text of a host-name lookup failure (a getaddrinfo error code), in the
// resolver's words. mqtt_platform_posix.cpp, or mqtt_platform_win.cpp, where
// the resolver lives in ws2_32.
QString resolver_error_text(int code);
