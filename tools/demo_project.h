#pragma once

#include "locomotive_drawing.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

// One locomotive of the simulated layout.
struct Locomotive
{
    // The number the trains carry in their messages.
    QString number;
    // The number in the vehicle data file; usually the same, once written
    // without its space so that the board's second look-up finds it.
    QString data_number;
    // The picture's file name under Lokbilder, as the vehicle data file names it.
    QString picture;
    // Whether the picture is there; when not, the board shows "(mangler)".
    bool picture_drawn = true;
    LocomotiveKind kind = LocomotiveKind::Diesel;
    Livery livery;
    QSize size;
    PictureSetting setting = PictureSetting::Sky;
    // Which vehicle data file lists it: WDVehicles_Stat_<data_file>.DAT.
    int data_file = 1;
};

// Every locomotive, in the order the depot sends them out.
const QVector<Locomotive> &layout_locomotives();
QStringList locomotive_numbers();

// Writes the layout's Windigipet project folder: the vehicle data files in
// Vehicles/ and the locomotive pictures in Lokbilder/. Existing files of the
// same names are replaced; other files are left alone. Returns false with a
// description when the folder cannot be written.
bool generate_project(const QString &folder, QString *error);

// Writes the settings file `settings_file` for the simulated layout: its
// stations, the project folder and the broker's host and port (no user name,
// no TLS). Whatever else the file holds, such as the board's layout, is kept.
// Returns false with a description when the file cannot be written.
bool write_layout_settings(const QString &settings_file, const QString &project_folder, const QString &host, int port,
                           QString *error);
