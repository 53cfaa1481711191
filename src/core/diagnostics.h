#pragma once

#include "log_file.h"

#include <QString>

// Diagnostic lines go out whole, in one write, and are flushed at once, so
// that a reader on a pipe sees each line as soon as it is printed and lines
// from two threads never mix within a line. While a DiagnosticLog lives,
// each line also goes to its log file.
void print_diagnostic(const QString &line);       // standard output
void print_error_diagnostic(const QString &line); // standard error

// The log file in the per-user folder (APP_DIR).
QString log_file_path();

// The program's one log file for as long as it lives: opened at once (a
// failure is said once on standard error, and the program goes on without
// it); its pending repeat counts are written at the end. One at a time.
class DiagnosticLog
{
public:
    explicit DiagnosticLog(const QString &path, LogFile::Clock clock = LogFile::Clock());
    ~DiagnosticLog();

    DiagnosticLog(const DiagnosticLog &) = delete;
    DiagnosticLog &operator=(const DiagnosticLog &) = delete;
};

// Sends the GUI toolkit's own messages through print_error_diagnostic, as
// the text its default handler would print, so that they reach the log too.
void route_toolkit_messages();
