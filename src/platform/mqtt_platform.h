#pragma once

#include <QString>

// The text of a host-name lookup failure (a getaddrinfo error code), in the
// resolver's words. mqtt_platform_posix.cpp, or mqtt_platform_win.cpp, where
// the resolver lives in ws2_32.
QString resolver_error_text(int code);

// What a system error number of a failed or lost connection means (the
// numbers libmosquitto leaves: errno here, Winsock's on Windows).
bool is_connection_refused(int error_number);
// A time-out, or no route to the host or its network.
bool is_no_answer(int error_number);
// Reset or aborted by the other side.
bool is_connection_closed(int error_number);
