#pragma once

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

    QString root() const { return dir_.path(); }
    QString settings_path() const;

    // Writes raw bytes as the settings file.
    void write_settings(const QByteArray &bytes) const;
    QByteArray read_settings() const;

private:
    QTemporaryDir dir_;
    QByteArray old_appdata_;
    QByteArray old_home_;
    bool had_appdata_ = false;
};
