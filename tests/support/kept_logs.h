#pragma once

#include <QString>

// Copies the log files (sporvisaren.log*) of a child program's per-user
// folder into a new folder under SPORVISAREN_KEEP_LOGS_DIR, when that is set,
// before the test removes the user folder: scripts/test searches them all
// for the broker password afterwards.
void keep_log_files(const QString &app_dir);
