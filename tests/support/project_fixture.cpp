#include "project_fixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace {

const QString vehicles_folder = QStringLiteral("Vehicles");
const QString pictures_folder = QStringLiteral("Lokbilder");

} // namespace

ProjectFixture::ProjectFixture() : temporary_(std::make_unique<QTemporaryDir>())
{
    if (!temporary_->isValid())
        qFatal("cannot create a temporary project folder");
    path_ = temporary_->path();
    make_folder(vehicles_path());
    make_folder(pictures_path());
}

ProjectFixture::ProjectFixture(const QString &folder) : path_(QDir::cleanPath(folder))
{
    make_folder(path_);
    make_folder(vehicles_path());
    make_folder(pictures_path());
}

ProjectFixture::~ProjectFixture() = default;

QString ProjectFixture::vehicles_path() const
{
    return path_ + QLatin1Char('/') + vehicles_folder;
}

QString ProjectFixture::pictures_path() const
{
    return path_ + QLatin1Char('/') + pictures_folder;
}

QString ProjectFixture::picture_index_path(const QString &picture_name) const
{
    return QString(pictures_path() + QLatin1Char('/') + picture_name).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QByteArray ProjectFixture::vehicle_line(const QString &number, const QString &picture, int field_count)
{
    QStringList fields;
    for (int field = 1; field <= field_count; ++field) {
        if (field == 4)
            fields << number;
        else if (field == 20)
            fields << picture;
        else
            fields << QStringLiteral("f%1").arg(field);
    }
    return fields.join(QLatin1Char('\t')).toUtf8();
}

QString ProjectFixture::write_vehicle_file(const QString &file_name, const QByteArrayList &lines,
                                           const QByteArray &line_end) const
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + line_end;
    return write_vehicle_bytes(file_name, bytes);
}

QString ProjectFixture::write_vehicle_bytes(const QString &file_name, const QByteArray &bytes) const
{
    return write_file(vehicles_path() + QLatin1Char('/') + file_name, bytes);
}

QString ProjectFixture::make_vehicle_folder(const QString &name) const
{
    return make_folder(vehicles_path() + QLatin1Char('/') + name);
}

QString ProjectFixture::add_transparent_png(const QString &name, QSize size) const
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, 0), size / 2).translated(size.width() / 4, size.height() / 4), Qt::red);
    painter.fillRect(QRect(0, 0, qMax(1, size.width() / 8), qMax(1, size.height() / 8)), QColor(0, 0, 255, 128));
    painter.end();
    return add_picture(name, image);
}

QString ProjectFixture::add_picture(const QString &name, const QImage &image, int quality) const
{
    const QString folder = QFileInfo(name).path();
    if (folder != QLatin1String("."))
        make_folder(pictures_path() + QLatin1Char('/') + folder);
    QString path = pictures_path() + QLatin1Char('/') + name;
    if (!image.save(path, nullptr, quality))
        qFatal("cannot write picture %s", qPrintable(path));
    return path;
}

QString ProjectFixture::add_opaque_png(const QString &name, QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 0));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, qMax(1, size.width() / 2), size.height()), QColor(255, 255, 0));
    painter.end();
    return add_picture(name, image);
}

QString ProjectFixture::add_jpeg(const QString &name, QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(255 * x / qMax(1, size.width()), 255 * y / qMax(1, size.height()), 96));
    return add_picture(name, image);
}

QString ProjectFixture::add_text_as_picture(const QString &name) const
{
    return write_file(pictures_path() + QLatin1Char('/') + name, "Dette er ikke et billede.\n");
}

QString ProjectFixture::add_picture_folder(const QString &name) const
{
    return make_folder(pictures_path() + QLatin1Char('/') + name);
}

QString ProjectFixture::write_file(const QString &path, const QByteArray &bytes) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

QString ProjectFixture::make_folder(const QString &path) const
{
    if (!QDir().mkpath(path))
        qFatal("cannot create folder %s", qPrintable(path));
    return path;
}
