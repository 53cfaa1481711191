#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

class QImage;

// A Windigipet project folder on disk, as the board reads one: vehicle data
// files in Vehicles/ and locomotive pictures in Lokbilder/. The simulator
// writes its layout with it and the tests draw their folders with it; each
// write returns false with a description when the disk refuses.
class WindigipetProject
{
public:
    // The project folder `folder_path`; nothing is made on disk until create().
    explicit WindigipetProject(const QString &folder_path);

    // Makes the folder (with its parents), Vehicles/ and Lokbilder/; those that exist stay as they are.
    bool create(QString *error) const;

    QString path() const { return folder; }
    QString vehicles_path() const;
    QString pictures_path() const;
    // Where a picture of this file name stands in the picture index: the
    // project folder, Lokbilder and the name, with forward slashes.
    QString picture_index_path(const QString &picture_name) const;

    // One vehicle data line of `field_count` tab-separated fields (20 by
    // default): the 4th is the locomotive number, the 20th the picture's file
    // name, and the others hold filler text of their own.
    static QByteArray vehicle_line(const QString &number, const QString &picture, int field_count = 20);

    // Vehicles/<file_name> with the lines, each ended by `line_end`
    // (Windigipet writes CR LF); an existing file is replaced.
    bool write_vehicle_file(const QString &file_name, const QByteArrayList &lines, const QByteArray &line_end,
                            QString *error) const;
    // Vehicles/<file_name> holding exactly these bytes.
    bool write_vehicle_bytes(const QString &file_name, const QByteArray &bytes, QString *error) const;
    // Lokbilder/<name> holding `image` in the format its suffix names, in any
    // sub-folder the name gives (made if missing); quality as QImage::save takes it.
    bool add_picture(const QString &name, const QImage &image, int quality, QString *error) const;

    // The file `path` holding exactly these bytes, replacing what was there.
    static bool write_file(const QString &path, const QByteArray &bytes, QString *error);
    // The folder `path` with its parents.
    static bool make_folder(const QString &path, QString *error);

private:
    QString folder;
};
