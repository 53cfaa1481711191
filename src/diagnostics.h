#pragma once

#include <QString>

// Diagnostic lines go out whole, in one write, and are flushed at once, so
// that a reader on a pipe sees each line as soon as it is printed and lines
// from two threads never mix within a line.
void print_diagnostic(const QString &line);       // standard output
void print_error_diagnostic(const QString &line); // standard error
