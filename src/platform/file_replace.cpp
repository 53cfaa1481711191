#include "file_replace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const int name_letters = 6;

// The name of a temporary file beside `target`: its name, six letters or
// digits, ".tmp" (the pattern of the program's earlier versions too).
QString temporary_name(const QString &target)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString letters;
    for (int i = 0; i < name_letters; ++i)
        letters += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return target + QLatin1Char('.') + letters + QStringLiteral(".tmp");
}

// The new file until it has taken the old one's place: closed and removed
// whenever the replace stops early.
class NewFile
{
public:
    explicit NewFile(FileOperations &operations) : operations(operations) {}
    ~NewFile()
    {
        QString ignored;
        if (is_open)
            operations.close(file_handle, &ignored);
        if (!file_path.isEmpty() && !was_renamed)
            QFile::remove(file_path);
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    bool create(const QString &beside, unsigned mode, QString *reason)
    {
        QString name = temporary_name(beside);
        for (int tries = 0; QFileInfo::exists(name) && tries < 100; ++tries)
            name = temporary_name(beside);
        if (!operations.create(name, mode, &file_handle, reason))
            return false;
        file_path = name;
        is_open = true;
        return true;
    }

    bool close(QString *reason)
    {
        is_open = false;
        return operations.close(file_handle, reason);
    }

    FileOperations::Handle handle() const { return file_handle; }
    const QString &path() const { return file_path; }
    void renamed() { was_renamed = true; }

private:
    FileOperations &operations;
    FileOperations::Handle file_handle = -1;
    QString file_path;
    bool is_open = false;
    bool was_renamed = false;
};

void remove_leftovers_beside(const QString &filename, std::chrono::seconds min_age)
{
    const QFileInfo file(filename);
    const QRegularExpression own_pattern(QStringLiteral("^%1\\.[A-Za-z0-9]{%2}\\.tmp$")
                                             .arg(QRegularExpression::escape(file.fileName()))
                                             .arg(name_letters));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-min_age.count());
    QDir folder = file.absoluteDir();
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !own_pattern.match(entry.fileName()).hasMatch())
            continue;
        if (entry.lastModified().toUTC() <= before)
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

bool replace_file(FileOperations &operations, const QString &filename, const QByteArray &bytes, QString *reason)
{
    // Resolved at every write, so that a link changed meanwhile is followed,
    // and the new file is made beside the target: a rename never crosses
    // file systems.
    const QString target = operations.link_target(filename);
    FileOperations::Protection old;
    if (!operations.protection(target, &old, reason))
        return false;
    if (old.exists && old.read_only) {
        *reason = QStringLiteral("filen er skrivebeskyttet");
        return false;
    }

    NewFile file(operations);
    if (!file.create(target, old.exists ? old.mode : 0600, reason))
        return false;
    if (!operations.write(file.handle(), bytes, reason))
        return false;
    // A full disk or a file-size limit can cut a write short without an
    // error on every platform; the bytes read back prove they all arrived.
    QByteArray written;
    if (!operations.read_back(file.handle(), &written, reason))
        return false;
    if (written != bytes) {
        *reason = QStringLiteral("filen blev ikke skrevet helt (er disken fuld?)");
        return false;
    }
    // Without the flush a power cut can leave the rename on the disk and the
    // data not: an empty or cut-off settings file.
    if (!operations.flush(file.handle(), reason) || !file.close(reason))
        return false;
    if (!operations.rename(file.path(), target, reason))
        return false;
    file.renamed();
    // The new contents are in place; a failure here means that a power cut
    // could still bring back the old ones, which the user is told.
    QString folder_reason;
    if (!operations.flush_folder(QFileInfo(target).absolutePath(), &folder_reason)) {
        *reason = QStringLiteral("mappen blev ikke skrevet til disken: %1").arg(folder_reason);
        return false;
    }
    return true;
}

void remove_leftover_temporary_files(FileOperations &operations, const QString &filename, std::chrono::seconds min_age)
{
    remove_leftovers_beside(filename, min_age);
    const QString target = operations.link_target(filename);
    if (QFileInfo(target).absoluteFilePath() != QFileInfo(filename).absoluteFilePath())
        remove_leftovers_beside(target, min_age);
}
