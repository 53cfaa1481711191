#pragma once

// For a test that needs file permissions to bind: permissions do not bind
// root, so there the case would pass whatever the program does.
//
// Run as root (POSIX), this runs the current test function and data row
// again in a new process of this test executable as the user nobody, with a
// fresh HOME, TMPDIR, XDG_RUNTIME_DIR and APPDATA of its own, forwards the
// child's output, fails the current test unless the child passed it, and
// returns true: the caller returns at once. Run as anyone else, or on
// Windows, it returns false and the test goes on as it is.
//
//     if (rerun_unprivileged_if_root())
//         return;
//
// The child has no credential store: the private D-Bus session belongs to
// root. Log files the child keeps (kept_logs.h) are handed on to this
// process's SPORVISAREN_KEEP_LOGS_DIR.
bool rerun_unprivileged_if_root();
