#pragma once

#include "config_document.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private per-user folder for one test: APPDATA and HOME point into a new
// temporary folder, and APP_DIR / CONFIG_FILENAME are set up from it.
class TestUserFolder
{
public:
    TestUserFolder();
    ~TestUserFolder();

    QString root() const { return dir.path(); }
    QString settings_path() const;

    // Writes raw bytes as the settings file.
    void write_settings(const QByteArray &bytes) const;
    QByteArray read_settings() const;

private:
    QTemporaryDir dir;
    QByteArray old_appdata;
    QByteArray old_home;
    bool had_appdata = false;
};

// The broker password as request_broker_password() gives it, waited for
// (an empty text, with a warning, when no answer came within `timeout_ms`).
QString wait_for_broker_password(const ConfigDocument &config, int timeout_ms = 30000);

// Runs start_password_migration() and waits for its end; false when it did
// not end within `timeout_ms`.
bool migrate_password_and_wait(ConfigDocument &config, int timeout_ms = 30000);
