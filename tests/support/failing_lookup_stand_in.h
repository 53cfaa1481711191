#pragma once

// For failing_lookup_*.cpp, the stand-ins: whether a look-up of `node` fails
// (a name under `.invalid`), and with the code the environment names.
bool is_failing_name(const char *node);
int failing_code();
