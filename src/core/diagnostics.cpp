#include "diagnostics.h"

#include "config_base.h"

#include <QDir>
#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// The one lock of the diagnostics: it guards the log writer only and is held
// for one line's write to the file; nothing under it prints a diagnostic.
std::mutex log_mutex;
std::unique_ptr<LogFile> log_file;

void write_line(std::FILE *stream, const QString &line)
{
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Under log_mutex. The failure line goes to standard error only.
void report_log_failure()
{
    const QString failure = log_file->take_failure();
    if (!failure.isEmpty())
        write_line(stderr, failure);
}

void log_line(const QString &line)
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    if (!log_file)
        return;
    log_file->add(line);
    report_log_failure();
}

void toolkit_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The default handler prints nothing for a message that formats to nothing.
    const QString line = qFormatLogMessage(type, context, message);
    if (!line.isNull())
        print_error_diagnostic(line);
}

} // namespace

void print_diagnostic(const QString &line)
{
    write_line(stdout, line);
    log_line(line);
}

void print_error_diagnostic(const QString &line)
{
    write_line(stderr, line);
    log_line(line);
}

QString log_file_path()
{
    return QDir::toNativeSeparators(APP_DIR + QStringLiteral("/sporvisaren.log"));
}

DiagnosticLog::DiagnosticLog(const QString &path, LogFile::Clock clock)
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    log_file = std::make_unique<LogFile>(path, std::move(clock));
    report_log_failure();
}

DiagnosticLog::~DiagnosticLog()
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    log_file->finish();
    report_log_failure();
    log_file.reset();
}

void route_toolkit_messages()
{
    qInstallMessageHandler(toolkit_message);
}
