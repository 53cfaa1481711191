// How the settings file is replaced: the platform's own file operations in
// their order (flushed before the rename, no handle open at the rename), a
// platform that writes less than it says or cannot flush, the leftovers of a
// killed write, symbolic links, and a protected file.

#include "capture_output.h"
#include "config_document.h"
#include "file_replace.h"
#include "modal_boxes.h"
#include "settings_window.h"
#include "test_env.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <optional>
#include <set>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The platform's operations, each step recorded by name before it is taken;
// `fail_at` makes that step fail instead, as a full disk or a broken disk would.
class RecordingOperations final : public FileOperations
{
public:
    explicit RecordingOperations(QString fail_at = QString()) : fail_at(std::move(fail_at)) {}

    QStringList steps;
    int open_at_rename = -1;
    QString renamed_from;
    // A write cut short but reported whole, as a full disk can give: only
    // this many of the bytes reach the platform.
    std::optional<int> write_only;
    // Given to the platform's flush in place of the new file's handle.
    std::optional<Handle> flush_instead;

    QString link_target(const QString &path) override { return real.link_target(path); }
    bool protection(const QString &path, Protection *protection, QString *reason) override
    {
        return real.protection(path, protection, reason);
    }
    bool create(const QString &path, unsigned mode, Handle *file, QString *reason) override
    {
        if (!_step("create", reason))
            return false;
        if (!real.create(path, mode, file, reason))
            return false;
        open.insert(*file);
        return true;
    }
    bool write(Handle file, const QByteArray &bytes, QString *reason) override
    {
        return _step("write", reason) && real.write(file, write_only ? bytes.left(*write_only) : bytes, reason);
    }
    bool read_back(Handle file, QByteArray *bytes, QString *reason) override
    {
        return _step("read_back", reason) && real.read_back(file, bytes, reason);
    }
    bool flush(Handle file, QString *reason) override
    {
        return _step("flush", reason) && real.flush(flush_instead.value_or(file), reason);
    }
    // Closed for real also when the step is made to fail, as a close that
    // reports an error still lets the handle go.
    bool close(Handle file, QString *reason) override
    {
        const bool closed = real.close(file, reason);
        open.erase(file);
        return _step("close", reason) && closed;
    }
    bool rename(const QString &from, const QString &to, QString *reason) override
    {
        open_at_rename = static_cast<int>(open.size());
        renamed_from = from;
        return _step("rename", reason) && real.rename(from, to, reason);
    }
    bool flush_folder(const QString &folder, QString *reason) override
    {
        return _step("flush_folder", reason) && real.flush_folder(folder, reason);
    }

private:
    bool _step(const char *name, QString *reason)
    {
        steps << QLatin1String(name);
        if (fail_at != QLatin1String(name))
            return true;
        *reason = QStringLiteral("fejl sat ind af testen");
        return false;
    }

    FileOperations &real = platform_file_operations();
    const QString fail_at;
    std::set<Handle> open;
};

// A handle that the platform's flush refuses, and the reason it then gives:
// a pipe on POSIX, a file opened only for reading on Windows.
class UnflushableHandle
{
public:
    UnflushableHandle()
    {
#ifdef _WIN32
        const QString path = dir.filePath(QStringLiteral("kun-læsning"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot make the file to open for reading");
        file.close();
        file_handle = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_handle == INVALID_HANDLE_VALUE)
            qFatal("cannot open the file for reading");
#else
        if (::pipe2(ends, O_CLOEXEC) != 0)
            qFatal("cannot make a pipe");
#endif
    }
    ~UnflushableHandle()
    {
#ifdef _WIN32
        CloseHandle(file_handle);
#else
        ::close(ends[0]);
        ::close(ends[1]);
#endif
    }
    UnflushableHandle(const UnflushableHandle &) = delete;
    UnflushableHandle &operator=(const UnflushableHandle &) = delete;

    FileOperations::Handle handle() const
    {
#ifdef _WIN32
        return reinterpret_cast<FileOperations::Handle>(file_handle);
#else
        return ends[0];
#endif
    }

    static QString refusal()
    {
#ifdef _WIN32
        return qt_error_string(ERROR_ACCESS_DENIED);
#else
        return qt_error_string(EINVAL);
#endif
    }

private:
#ifdef _WIN32
    QTemporaryDir dir;
    HANDLE file_handle = INVALID_HANDLE_VALUE;
#else
    int ends[2] = {-1, -1};
#endif
};

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

QPushButton *save_button(QWidget *page)
{
    return page->findChild<QPushButton *>(QStringLiteral("save_config"));
}

const QFile::Permissions read_only_for_all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;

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

    void platform_falls_short_data()
    {
        QTest::addColumn<int>("write_only"); // of the 9 bytes of {"ny": 2}; -1: all
        QTest::addColumn<bool>("unflushable");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("taken");
        const QString cut_short = QStringLiteral("filen blev ikke skrevet helt (er disken fuld?)");
        const QStringList written = {"create", "write", "read_back"};
        QTest::newRow("nothing written") << 0 << false << cut_short << written + QStringList{"close"};
        QTest::newRow("all but the last byte") << 8 << false << cut_short << written + QStringList{"close"};
        QTest::newRow("flush refused") << -1 << true << UnflushableHandle::refusal()
                                       << written + QStringList{"flush", "close"};
    }

    // The platform writes less than it reports, or its own flush fails: the
    // replace is refused with the reason, the old file stays byte for byte,
    // and the new one is removed.
    void platform_falls_short()
    {
        QFETCH(int, write_only);
        QFETCH(bool, unflushable);
        QFETCH(QString, reason);
        QFETCH(QStringList, taken);
        TestUserFolder user;
        const QByteArray old_file = "{\"gammel\": 1}";
        user.write_settings(old_file);
        const UnflushableHandle unflushable_handle;
        RecordingOperations operations;
        if (write_only >= 0)
            operations.write_only = write_only;
        if (unflushable)
            operations.flush_instead = unflushable_handle.handle();
        QString answer;
        QVERIFY(!replace_file(operations, CONFIG_FILENAME, "{\"ny\": 2}", &answer));
        QCOMPARE(answer, reason);
        QCOMPARE(operations.steps, taken);
        QCOMPARE(user.read_settings(), old_file);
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

#ifndef _WIN32
    void through_a_link_data()
    {
        QTest::addColumn<QString>("link"); // the link's text; %1 is the other folder
        QTest::addColumn<bool>("target_exists");
        QTest::newRow("absolute") << "%1/synk/indstillinger.json" << true;
        QTest::newRow("relative") << "../synk/indstillinger.json" << true;
        QTest::newRow("to a link") << "%1/kæde" << true;
        QTest::newRow("target not there yet") << "%1/synk/indstillinger.json" << false;
    }

    // A settings file kept elsewhere through a symbolic link: the link stays,
    // its target takes the new content, and the temporary file is made and
    // cleaned up beside the target.
    void through_a_link()
    {
        QFETCH(QString, link);
        QFETCH(bool, target_exists);
        TestUserFolder user;
        const QString synk = user.root() + QStringLiteral("/synk");
        QVERIFY(QDir().mkpath(synk));
        const QString target = synk + QStringLiteral("/indstillinger.json");
        if (target_exists)
            write_file(target, "{\"WdpProjekt\": \"C:/Baner\"}");
        QVERIFY(QFile::link(target, user.root() + QStringLiteral("/kæde")));
        const QString link_text = link.contains(QLatin1String("%1")) ? link.arg(user.root()) : link;
        QVERIFY(::symlink(QFile::encodeName(link_text).constData(), QFile::encodeName(CONFIG_FILENAME).constData()) ==
                0);
        const QString leftover = target + QStringLiteral(".Gammel.tmp");
        write_file(leftover, "x", 120);

        ConfigDocument config = load_config_document();
        QVERIFY(!QFile::exists(leftover));
        QCOMPARE(text_member(config, "WdpProjekt"), target_exists ? QStringLiteral("C:/Baner") : QString());
        config["WdpProjekt"] = "D:/Anlæg";
        QVERIFY(write_config(config));

        QVERIFY(QFileInfo(CONFIG_FILENAME).isSymLink());
        QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(CONFIG_FILENAME.toStdString()).string()),
                 link_text);
        QCOMPARE(QFileInfo(CONFIG_FILENAME).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
        QCOMPARE(read_file(target), serialize_config(config));
        QCOMPARE(files_in(synk), QStringList{QStringLiteral("indstillinger.json")});
        QCOMPARE(files_in(APP_DIR), QStringList{QStringLiteral("sporvisaren_settings.json")});
    }
#endif

    void read_only_file_refused_data()
    {
        QTest::addColumn<int>("permissions"); // QFile::Permissions
        QTest::newRow("read-only for all") << int(read_only_for_all);
        QTest::newRow("only the owner may read") << int(QFile::ReadOwner);
        QTest::newRow("read and run") << int(read_only_for_all | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }

    // A file the user protected is not replaced, also when the program runs
    // as root, who could write it: the page's save says so as other failures.
    void read_only_file_refused()
    {
        QFETCH(int, permissions);
        const QFile::Permissions mode(permissions);
        TestUserFolder user;
        const QByteArray old_file = "{\"stationer\": [], \"ukendt\": \"bliver\"}";
        user.write_settings(old_file);
        QVERIFY(QFile::setPermissions(CONFIG_FILENAME, mode));
        const QFile::Permissions before = QFileInfo(CONFIG_FILENAME).permissions();
        {
            ConfigDocument config = load_config_document();
            SettingsWidget page(config);
            CapturedOutput errors(stderr);
            MessageBoxAnswerer boxes;
            save_button(&page)->click();
            QVERIFY(boxes.wait_for(1));
            QCOMPARE(boxes.boxes().size(), 1);
            QCOMPARE(boxes.boxes().first().title, QStringLiteral("Fejl"));
            QCOMPARE(boxes.boxes().first().text,
                     QStringLiteral("Indstillingerne kunne ikke gemmes i %1: filen er skrivebeskyttet")
                         .arg(QDir::toNativeSeparators(CONFIG_FILENAME)));
            QCOMPARE(QString::fromUtf8(errors.text()), boxes.boxes().first().text + QLatin1Char('\n'));
        }
        QCOMPARE(user.read_settings(), old_file);
        QCOMPARE(QFileInfo(CONFIG_FILENAME).permissions(), before);
        QCOMPARE(files_in(APP_DIR), QStringList{QStringLiteral("sporvisaren_settings.json")});
        QVERIFY(QFile::setPermissions(CONFIG_FILENAME, before | QFile::WriteOwner));
    }

    void permissions_kept_data()
    {
        QTest::addColumn<bool>("file_exists");
        QTest::addColumn<int>("permissions"); // QFile::Permissions
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
        QTest::newRow("0644") << true << int(owner | QFile::ReadGroup | QFile::ReadOther);
        QTest::newRow("0660") << true << int(owner | QFile::ReadGroup | QFile::WriteGroup);
        QTest::newRow("0600") << true << int(owner);
        QTest::newRow("0200, write only") << true << int(QFile::WriteOwner);
        QTest::newRow("a new file: 0600") << false << int(owner);
    }

    void permissions_kept()
    {
#ifdef _WIN32
        QSKIP("Windows has no permission bits; its read-only attribute is tested above");
#endif
        QFETCH(bool, file_exists);
        QFETCH(int, permissions);
        const QFile::Permissions mode(permissions);
        TestUserFolder user;
        if (file_exists) {
            user.write_settings("{}");
            QVERIFY(QFile::setPermissions(CONFIG_FILENAME, mode));
        }
        QVERIFY(write_config({{"WdpProjekt", "C:/Baner"}}));
        // Leaves out the bits Qt adds for the user running the test.
        const QFile::Permissions of_user = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        QCOMPARE(QFileInfo(CONFIG_FILENAME).permissions() & ~of_user, mode);
    }
};

QTEST_MAIN(TestFileReplace)
#include "test_file_replace.moc"
