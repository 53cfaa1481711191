/*
 * Fills a project folder with real files for tests, leaving the writing to WindigipetProject and
 * ending the run when a write reports failure. The helpers that add an entry return its path for
 * the test to use. Generated pictures are drawn in memory with simple, predictable areas and then
 * go through add_picture(), which has them encoded.
 */
#include "project_fixture.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace {

// A write that failed ends the test run with the reason.
void must(bool ok, const QString &error)
{
    // `error` is a reference to the string that the call in the first argument fills, so it holds
    // the reason by the time it is read here.
    if (!ok)
        qFatal("%s", qPrintable(error));
}

std::unique_ptr<QTemporaryDir> temporary_folder()
{
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        qFatal("cannot create a temporary project folder");
    return folder;
}

} // namespace

// Relies on `temporary` being declared before `project`: the folder must exist when its path is
// taken, and it outlives the project object.
ProjectFixture::ProjectFixture() : temporary(temporary_folder()), project(temporary->path())
{
    QString error;
    must(project.create(&error), error);
}

// `temporary` stays null here, so nothing deletes the folder with the fixture.
ProjectFixture::ProjectFixture(const QString &folder) : project(folder)
{
    QString error;
    must(project.create(&error), error);
}

ProjectFixture::~ProjectFixture() = default;

QString ProjectFixture::write_vehicle_file(const QString &file_name, const QByteArrayList &lines,
                                           const QByteArray &line_end) const
{
    QString error;
    must(project.write_vehicle_file(file_name, lines, line_end, &error), error);
    return vehicles_path() + QLatin1Char('/') + file_name;
}

QString ProjectFixture::write_vehicle_bytes(const QString &file_name, const QByteArray &bytes) const
{
    QString error;
    must(project.write_vehicle_bytes(file_name, bytes, &error), error);
    return vehicles_path() + QLatin1Char('/') + file_name;
}

QString ProjectFixture::make_vehicle_folder(const QString &name) const
{
    QString folder = vehicles_path() + QLatin1Char('/') + name;
    QString error;
    must(WindigipetProject::make_folder(folder, &error), error);
    return folder;
}

QString ProjectFixture::add_transparent_png(const QString &name, QSize size) const
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // At 200 x 100 this is a 100 x 50 block moved to (50, 25), leaving a clear border on every
    // side.
    painter.fillRect(QRect(QPoint(0, 0), size / 2).translated(size.width() / 4, size.height() / 4), Qt::red);
    // At 200 x 100 the corner patch is 25 x 12 pixels (100 / 8 rounds down); qMax keeps at least
    // one pixel in tiny pictures. Painted on clear pixels, it keeps its alpha of 128.
    painter.fillRect(QRect(0, 0, qMax(1, size.width() / 8), qMax(1, size.height() / 8)), QColor(0, 0, 255, 128));
    // Painting has to end before the image is handed on to be saved.
    painter.end();
    return add_picture(name, image);
}

QString ProjectFixture::add_picture(const QString &name, const QImage &image, int quality) const
{
    QString error;
    must(project.add_picture(name, image, quality, &error), error);
    return pictures_path() + QLatin1Char('/') + name;
}

QString ProjectFixture::add_opaque_png(const QString &name, QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 0));
    QPainter painter(&image);
    // At a width of 200, columns 0 to 99 turn yellow and the rest stays green; at a width of 1 the
    // whole picture is yellow.
    painter.fillRect(QRect(0, 0, qMax(1, size.width() / 2), size.height()), QColor(255, 255, 0));
    painter.end();
    return add_picture(name, image);
}

QString ProjectFixture::add_jpeg(const QString &name, QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    // Red grows with x and green with y, over a constant blue. At 640 x 480, pixel (320, 240) gets
    // 255 * 320 / 640 = 127 for red and 255 * 240 / 480 = 127 for green.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(255 * x / qMax(1, size.width()), 255 * y / qMax(1, size.height()), 96));
    return add_picture(name, image);
}

QString ProjectFixture::add_text_as_picture(const QString &name) const
{
    QString file = pictures_path() + QLatin1Char('/') + name;
    QString error;
    must(WindigipetProject::write_file(file, "Dette er ikke et billede.\n", &error), error);
    return file;
}

QString ProjectFixture::add_picture_folder(const QString &name) const
{
    QString folder = pictures_path() + QLatin1Char('/') + name;
    QString error;
    must(WindigipetProject::make_folder(folder, &error), error);
    return folder;
}
