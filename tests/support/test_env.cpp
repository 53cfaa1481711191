/*
 * Redirects the process to a test's own user folder while the fixture lives, and turns two
 * callback-style password functions into calls that wait. The constructor saves the old
 * environment, sets the new one and only then initialises the application's paths; the destructor
 * restores the environment variables but not those paths. The waiting functions run the event loop
 * until the callback comes or the time is up.
 */
#include "test_env.h"

#include "config_document.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTest>

#include <optional>

TestUserFolder::TestUserFolder()
{
    // qgetenv() returns the same for an unset and an empty variable, so the difference is kept
    // separately for the destructor.
    had_appdata = qEnvironmentVariableIsSet("APPDATA");
    old_appdata = qgetenv("APPDATA");
    old_home = qgetenv("HOME");
    qputenv("APPDATA", dir.path().toUtf8());
    qputenv("HOME", dir.path().toUtf8());
    QString error;
    if (!init_app_paths(&error))
        qFatal("%s", qPrintable(error));
}

TestUserFolder::~TestUserFolder()
{
    if (had_appdata)
        qputenv("APPDATA", old_appdata);
    else
        qunsetenv("APPDATA");
    qputenv("HOME", old_home);
}

QString TestUserFolder::settings_path() const
{
    return CONFIG_FILENAME;
}

void TestUserFolder::write_settings(const QByteArray &bytes) const
{
    QFile file(CONFIG_FILENAME);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(CONFIG_FILENAME));
}

QByteArray TestUserFolder::read_settings() const
{
    QFile file(CONFIG_FILENAME);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString wait_for_broker_password(const ConfigDocument &config, int timeout_ms)
{
    QObject context;
    // Tells an empty password, which is an answer, from no answer yet; the caller receives an
    // empty string in both cases.
    std::optional<QString> answer;
    request_broker_password(config, &context, [&answer](const QString &password) { answer = password; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, timeout_ms))
        qWarning("no answer from the credential store within %d ms", timeout_ms);
    return answer.value_or(QString());
}

bool migrate_password_and_wait(ConfigDocument &config, int timeout_ms)
{
    QObject context;
    bool ended = false;
    start_password_migration(config, &context, [&ended] { ended = true; });
    return QTest::qWaitFor([&ended] { return ended; }, timeout_ms);
}
