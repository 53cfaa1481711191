// How the settings file is replaced: the platform's own file operations in
// their order (flushed before the rename, no handle open at the rename), and
// the leftovers of a killed write.

#include "config_document.h"
#include "file_replace.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <set>

namespace {

// The platform's operations, each step recorded by name before it is taken;
// `fail_at` makes that step fail instead, as a full disk or a broken disk would.
class RecordingOperations final : public FileOperations
{
public:
    explicit RecordingOperations(QString fail_at = QString()) : fail_at_(std::move(fail_at)) {}

    QStringList steps;
    int open_at_rename = -1;
    QString renamed_from;

    bool create(const QString &path, unsigned mode, Handle *file, QString *reason) override
    {
        if (!step("create", reason))
            return false;
        if (!real_.create(path, mode, file, reason))
            return false;
        open_.insert(*file);
        return true;
    }
    bool write(Handle file, const QByteArray &bytes, QString *reason) override
    {
        return step("write", reason) && real_.write(file, bytes, reason);
    }
    bool read_back(Handle file, QByteArray *bytes, QString *reason) override
    {
        return step("read_back", reason) && real_.read_back(file, bytes, reason);
    }
    bool flush(Handle file, QString *reason) override { return step("flush", reason) && real_.flush(file, reason); }
    // Closed for real also when the step is made to fail, as a close that
    // reports an error still lets the handle go.
    bool close(Handle file, QString *reason) override
    {
        const bool closed = real_.close(file, reason);
        open_.erase(file);
        return step("close", reason) && closed;
    }
    bool rename(const QString &from, const QString &to, QString *reason) override
    {
        open_at_rename = static_cast<int>(open_.size());
        renamed_from = from;
        return step("rename", reason) && real_.rename(from, to, reason);
    }
    bool flush_folder(const QString &folder, QString *reason) override
    {
        return step("flush_folder", reason) && real_.flush_folder(folder, reason);
    }

private:
    bool step(const char *name, QString *reason)
    {
        steps << QLatin1String(name);
        if (fail_at_ != QLatin1String(name))
            return true;
        *reason = QStringLiteral("fejl sat ind af testen");
        return false;
    }

    FileOperations &real_ = platform_file_operations();
    const QString fail_at_;
    std::set<Handle> open_;
};

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void write_file(const QString &path, const QByteArray &bytes, int age_seconds = 0)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    QVERIFY(file.flush()); // else the write at the close would stamp the file anew
    if (age_seconds)
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age_seconds), QFileDevice::FileModificationTime));
}

} // namespace

class TestFileReplace : public QObject
{
    Q_OBJECT

private slots:
    void steps_in_order_data()
    {
        QTest::addColumn<bool>("file_exists");
        QTest::newRow("replacing a file") << true;
        QTest::newRow("a new file") << false;
    }

    // The new file is on the disk before the rename, closed at the rename
    // (Windows cannot rename an open file), and the rename is made durable.
    void steps_in_order()
    {
        QFETCH(bool, file_exists);
        TestUserFolder user;
        if (file_exists)
            user.write_settings("{\"gammel\": 1}");
        RecordingOperations operations;
        QString reason;
        QVERIFY2(replace_file(operations, CONFIG_FILENAME, "{\"ny\": 2}", &reason), qPrintable(reason));
        QCOMPARE(operations.steps,
                 (QStringList{"create", "write", "read_back", "flush", "close", "rename", "flush_folder"}));
        QCOMPARE(operations.open_at_rename, 0);
        QCOMPARE(QFileInfo(operations.renamed_from).absolutePath(), QFileInfo(CONFIG_FILENAME).absolutePath());
        QCOMPARE(user.read_settings(), QByteArray("{\"ny\": 2}"));
        QCOMPARE(files_in(APP_DIR), QStringList{QStringLiteral("sporvisaren_settings.json")});
    }

    void failed_step_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("taken");
        QTest::newRow("create") << "create" << QStringList{"create"};
        QTest::newRow("write") << "write" << QStringList{"create", "write", "close"};
        QTest::newRow("read back") << "read_back" << QStringList{"create", "write", "read_back", "close"};
        QTest::newRow("flush") << "flush" << QStringList{"create", "write", "read_back", "flush", "close"};
        QTest::newRow("close") << "close" << QStringList{"create", "write", "read_back", "flush", "close"};
        QTest::newRow("rename") << "rename" << QStringList{"create", "write", "read_back", "flush", "close", "rename"};
    }

    // A step that fails stops the replace before the rename: the old file
    // stays byte for byte, and the new one is closed and removed.
    void failed_step()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, taken);
        TestUserFolder user;
        user.write_settings("{\"gammel\": 1}");
        RecordingOperations operations(step);
        QString reason;
        QVERIFY(!replace_file(operations, CONFIG_FILENAME, "{\"ny\": 2}", &reason));
        QCOMPARE(reason, QStringLiteral("fejl sat ind af testen"));
        QCOMPARE(operations.steps, taken);
        QCOMPARE(user.read_settings(), QByteArray("{\"gammel\": 1}"));
        QCOMPARE(files_in(APP_DIR), QStringList{QStringLiteral("sporvisaren_settings.json")});
    }

    // At start only the program's own temporary files of the settings file
    // that are older than a minute go; all else stays.
    void leftovers_removed_at_start()
    {
        TestUserFolder user;
        user.write_settings("{}");
        const QStringList removed = {"sporvisaren_settings.json.aB3xYz.tmp", "sporvisaren_settings.json.000000.tmp"};
        const QStringList kept_old = {"sporvisaren_settings.json.aB3xY.tmp",  "sporvisaren_settings.json.aB3xYzq.tmp",
                                      "sporvisaren_settings.json.aB-xYz.tmp", "sporvisaren_settings.json.aB3xYz.tmp.1",
                                      "andre_settings.json.aB3xYz.tmp",       "sporvisaren_settings.json.bad",
                                      "xsporvisaren_settings.json.aB3xYz.tmp"};
        for (const QString &name : removed + kept_old)
            write_file(APP_DIR + QLatin1Char('/') + name, "x", 120);
        // A write under way in another process.
        write_file(APP_DIR + QStringLiteral("/sporvisaren_settings.json.Ny0123.tmp"), "x");
        QVERIFY(QDir(APP_DIR).mkdir(QStringLiteral("sporvisaren_settings.json.mappe.tmp")));

        load_config_document();
        QStringList expected = kept_old;
        expected << QStringLiteral("sporvisaren_settings.json")
                 << QStringLiteral("sporvisaren_settings.json.Ny0123.tmp");
        expected.sort();
        QCOMPARE(files_in(APP_DIR), expected);
        QVERIFY(QFileInfo(APP_DIR + QStringLiteral("/sporvisaren_settings.json.mappe.tmp")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestFileReplace)
#include "test_file_replace.moc"
