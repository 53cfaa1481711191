#pragma once

#include "config_base.h"

// Parses JSON text into an ordered document in time linear in its length.
// ordered_json's own parser looks every key up in the object's list of
// members, so an object of n keys costs n squared steps; this one appends
// members and finds repeated keys through a hash. The document is the one
// ordered_json's parser gives: members in the order of the text, and a
// repeated key keeps its first place and takes its last value. Text that is
// no JSON throws nlohmann's parse_error, with the same message; an array or
// object opened inside `max_depth` others throws std::runtime_error.
ConfigDocument parse_ordered_json(const char *begin, const char *end, int max_depth);
