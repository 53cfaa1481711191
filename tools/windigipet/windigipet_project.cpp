/*
 * Lays out a project folder on disk and fills it with tab-separated vehicle files and pictures.
 * Every instance path is built from the one cleaned folder string set in the constructor. Call
 * create() before writing vehicle files or pictures without a sub-folder, because those writes do
 * not make their parent folder. Failures return false and fill *error, which must therefore point
 * to a string; success leaves it untouched.
 */
#include "windigipet_project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>

namespace {

const QString vehicles_folder = QStringLiteral("Vehicles");
const QString pictures_folder = QStringLiteral("Lokbilder");

} // namespace

WindigipetProject::WindigipetProject(const QString &folder_path) : folder(QDir::cleanPath(folder_path)) {}

bool WindigipetProject::create(QString *error) const
{
    return make_folder(folder, error) && make_folder(vehicles_path(), error) && make_folder(pictures_path(), error);
}

QString WindigipetProject::vehicles_path() const
{
    return folder + QLatin1Char('/') + vehicles_folder;
}

QString WindigipetProject::pictures_path() const
{
    return folder + QLatin1Char('/') + pictures_folder;
}

QString WindigipetProject::picture_index_path(const QString &picture_name) const
{
    // Backslashes are replaced in the whole path, so the picture name "DB\103.png" ends in
    // Lokbilder/DB/103.png.
    return QString(pictures_path() + QLatin1Char('/') + picture_name).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QByteArray WindigipetProject::vehicle_line(const QString &number, const QString &picture, int field_count)
{
    QStringList fields;
    for (int field = 1; field <= field_count; ++field) {
        // Fields count from 1, so a field_count of 4 gives f1, f2, f3 and the number, and anything
        // below 20 leaves the picture out. Tabs inside the values are not escaped and would shift
        // the later fields.
        if (field == 4)
            fields << number;
        else if (field == 20)
            fields << picture;
        else
            fields << QStringLiteral("f%1").arg(field);
    }
    return fields.join(QLatin1Char('\t')).toUtf8();
}

bool WindigipetProject::write_vehicle_file(const QString &file_name, const QByteArrayList &lines,
                                           const QByteArray &line_end, QString *error) const
{
    QByteArray bytes;
    // The last line gets its ending too; an empty list gives an empty file.
    for (const QByteArray &line : lines)
        bytes += line + line_end;
    return write_vehicle_bytes(file_name, bytes, error);
}

bool WindigipetProject::write_vehicle_bytes(const QString &file_name, const QByteArray &bytes, QString *error) const
{
    return write_file(vehicles_path() + QLatin1Char('/') + file_name, bytes, error);
}

bool WindigipetProject::add_picture(const QString &name, const QImage &image, int quality, QString *error) const
{
    // A name without a folder gives ".", while "DB/103.png" gives "DB".
    const QString sub_folder = QFileInfo(name).path();
    if (sub_folder != QLatin1String(".") && !make_folder(pictures_path() + QLatin1Char('/') + sub_folder, error))
        return false;
    const QString path = pictures_path() + QLatin1Char('/') + name;
    if (!image.save(path, nullptr, quality)) {
        *error = QStringLiteral("cannot write picture %1").arg(path);
        return false;
    }
    return true;
}

bool WindigipetProject::write_file(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    // QFile buffers writes, so a full disk may show only at the flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool WindigipetProject::make_folder(const QString &path, QString *error)
{
    // mkpath also succeeds when the folder already exists, so repeated calls do no harm.
    if (!QDir().mkpath(path)) {
        *error = QStringLiteral("cannot create folder %1").arg(path);
        return false;
    }
    return true;
}
