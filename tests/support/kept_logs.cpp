/*
 * Copies the logs into a new folder named after the running application plus a random suffix, so
 * several tests can share one target; without a target or logs it does nothing.
 */
#include "kept_logs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

void keep_log_files(const QString &app_dir)
{
    const QString keep_dir = qEnvironmentVariable("SPORVISAREN_KEEP_LOGS_DIR");
    if (keep_dir.isEmpty())
        return;
    const QDir source(app_dir);
    const QStringList logs = source.entryList({QStringLiteral("sporvisaren.log*")}, QDir::Files);
    if (logs.isEmpty())
        return;
    // QTemporaryDir does not create missing parent folders.
    QDir().mkpath(keep_dir);
    QTemporaryDir kept(keep_dir + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("-XXXXXX"));
    if (!kept.isValid())
        qFatal("cannot make a folder in %s for the log files", qPrintable(keep_dir));
    // Otherwise the destructor would delete the copies on return.
    kept.setAutoRemove(false);
    for (const QString &log : logs)
        QFile::copy(source.filePath(log), kept.filePath(log));
}
