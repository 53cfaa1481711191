#pragma once

#include "windigipet_project.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A Windigipet project folder for a test, written by the simulator's project
// writer: vehicle data files in Vehicles/ and locomotive pictures in
// Lokbilder/, plus the test's own pictures and broken entries. Lives in a
// temporary folder that goes with the fixture, or in a given folder that
// stays. A write that fails ends the test run.
class ProjectFixture
{
public:
    // A new temporary project folder.
    ProjectFixture();
    // The project folder `folder` (created with its parents if missing); kept afterwards.
    explicit ProjectFixture(const QString &folder);
    ~ProjectFixture();
    ProjectFixture(const ProjectFixture &) = delete;
    ProjectFixture &operator=(const ProjectFixture &) = delete;

    QString path() const { return project.path(); }
    QString vehicles_path() const { return project.vehicles_path(); }
    QString pictures_path() const { return project.pictures_path(); }
    // Where a picture of this file name stands in the picture index: the
    // project folder, Lokbilder and the name, with forward slashes.
    QString picture_index_path(const QString &picture_name) const { return project.picture_index_path(picture_name); }

    // One vehicle data line of `field_count` tab-separated fields (20 by
    // default): the 4th is the locomotive number, the 20th the picture's file
    // name, and the others hold filler text of their own.
    static QByteArray vehicle_line(const QString &number, const QString &picture, int field_count = 20)
    {
        return WindigipetProject::vehicle_line(number, picture, field_count);
    }

    // Vehicles/<file_name> with the lines, each ended by `line_end`
    // (Windigipet writes CR LF). Returns the file's path.
    QString write_vehicle_file(const QString &file_name, const QByteArrayList &lines,
                               const QByteArray &line_end = "\r\n") const;
    // Vehicles/<file_name> holding exactly these bytes.
    QString write_vehicle_bytes(const QString &file_name, const QByteArray &bytes) const;
    // Vehicles/<name> as a folder, for an entry that matches yet cannot be read.
    QString make_vehicle_folder(const QString &name) const;

    // Pictures in Lokbilder/, each returning its path. The PNG with
    // transparency is clear around an opaque centre and half-transparent in
    // one corner; the opaque PNG and the JPEG have no alpha channel.
    QString add_transparent_png(const QString &name, QSize size = QSize(200, 100)) const;
    QString add_opaque_png(const QString &name, QSize size = QSize(200, 100)) const;
    QString add_jpeg(const QString &name, QSize size = QSize(640, 480)) const;
    // Lokbilder/<name> holding `image` in the format its suffix names, in any
    // sub-folder the name gives; quality as QImage::save takes it.
    QString add_picture(const QString &name, const QImage &image, int quality = -1) const;
    // A text file under a picture's name: no picture at all.
    QString add_text_as_picture(const QString &name) const;
    // A folder under a picture's name.
    QString add_picture_folder(const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> temporary;
    WindigipetProject project;
};
