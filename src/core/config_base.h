#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// What the settings document's readers and the diagnostic log share with
// config_document without including it: the document's type and where the
// per-user folder is.

// The settings document: a JSON object whose key order is kept as read.
using ConfigDocument = nlohmann::ordered_json;

// The per-user folder and the settings file inside it. Set once at start-up
// by init_app_paths() (config_document.h), before the GUI toolkit exists.
extern QString APP_DIR;
extern QString CONFIG_FILENAME;
